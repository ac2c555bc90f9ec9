# Prints README.md with the lines between its two marker lines (the figures make bench
# measures) replaced by the table in TABLE, the file make bench writes; every other line as it
# is. Without both marker lines in order, or without a table, it says so and exits 1.
#
#   awk -v table=build/bench.md -f tools/build/readme_table.awk README.md >README.new

BEGIN {
    begin_marker = "<!-- make bench writes the table below -->"
    end_marker = "<!-- make bench wrote the table above -->"
    state = 0 # 0: before the table, 1: in it, 2: after it
}
$0 == begin_marker && state == 0 {
    print
    rows = 0
    while ((getline line < table) > 0) {
        print line
        rows++
    }
    close(table)
    if (rows == 0) {
        printf "readme_table.awk: no table in %s (make bench writes it)\n", table > "/dev/stderr"
        failed = 1
        exit 1
    }
    state = 1
    next
}
$0 == end_marker && state == 1 {
    print
    state = 2
    next
}
state == 1 { next }
{ print }

END {
    if (!failed && state != 2) {
        printf "readme_table.awk: %s has no lines \"%s\" and \"%s\", in that order, around its table\n",
            FILENAME, begin_marker, end_marker > "/dev/stderr"
        exit 1
    }
}
