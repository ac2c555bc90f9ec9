# Prints the Makefile's targets and variables, each with the "## " lines written right above
# it (one or more, joined), so that `make help` follows the Makefile as it changes. A variable
# is shown with its default when that is a plain value. Every line fits 80 columns: a
# description goes on under its own column, broken at a word.
#
#   awk -f tools/build/help.awk Makefile

/^## / {
    doc = doc == "" ? substr($0, 4) : doc " " substr($0, 4)
    next
}
doc != "" && /^[A-Za-z0-9_]+ *[?:]?= */ {
    name = $0
    sub(/ *[?:]?=.*/, "", name)
    value = $0
    sub(/^[^=]*= */, "", value)
    if (value ~ /\$/)
        value = ""
    variable_names[++nv] = name "=" value
    variable_docs[nv] = doc
    doc = ""
    next
}
doc != "" && /^[A-Za-z0-9_.-]+:/ {
    name = $0
    sub(/:.*/, "", name)
    target_names[++nt] = name
    target_docs[nt] = doc
    doc = ""
    next
}
{ doc = "" }

# NAME in a column of WIDTH, then TEXT from column WIDTH + 4, folded at a word to 80 columns;
# a name too wide for its column has its text start on the next line.
function entry(name, text, width,    indent, line, n, words, i) {
    indent = sprintf("%*s", width + 4, "")
    line = sprintf("  %-*s  ", width, name)
    if (length(line) > width + 4) {
        print line
        line = indent
    }
    n = split(text, words, " ")
    for (i = 1; i <= n; i++) {
        if (length(line) > length(indent) && length(line) + length(words[i]) > 80) {
            sub(/ +$/, "", line)
            print line
            line = indent
        }
        line = line words[i] " "
    }
    sub(/ +$/, "", line)
    print line
}

END {
    print "usage: make [TARGET...] [VARIABLE=value...]"
    print ""
    print "targets:"
    for (i = 1; i <= nt; i++)
        entry(target_names[i], target_docs[i], 12)
    print ""
    print "variables:"
    for (i = 1; i <= nv; i++)
        entry(variable_names[i], variable_docs[i], 17)
}
