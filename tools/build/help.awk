# Prints the Makefile's targets and variables, each with the "## " line written right above
# it, so that `make help` follows the Makefile as it changes. A variable is shown with its
# default when that is a plain value.
#
#   awk -f tools/build/help.awk Makefile

/^## / {
    doc = substr($0, 4)
    next
}
doc != "" && /^[A-Za-z0-9_]+ *[?:]?= */ {
    name = $0
    sub(/ *[?:]?=.*/, "", name)
    value = $0
    sub(/^[^=]*= */, "", value)
    if (value ~ /\$/)
        value = ""
    variables[++nv] = sprintf("  %-19s %s", name "=" value, doc)
    doc = ""
    next
}
doc != "" && /^[A-Za-z0-9_.-]+:/ {
    name = $0
    sub(/:.*/, "", name)
    target_names[++nt] = name
    target_docs[nt] = doc
    if (length(name) > width)
        width = length(name)
    doc = ""
    next
}
{ doc = "" }

END {
    print "usage: make [TARGET...] [VARIABLE=value...]"
    print ""
    print "targets:"
    for (i = 1; i <= nt; i++)
        printf "  %-*s %s\n", width, target_names[i], target_docs[i]
    print ""
    print "variables:"
    for (i = 1; i <= nv; i++)
        print variables[i]
}
