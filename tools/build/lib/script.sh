# The command line every script under tools/ shares (sourced, not run; POSIX sh). Each
# script's header comment, from its second line to the first that is not a comment, is its
# help: it says what the script does and how it is called.
#
#   script_help             prints the header comment on standard output and exits 0
#   script_refuse OPTION    says that the script has no such option, on one line on standard
#                           error, and exits 2
#   script_options ARG...   reads the options at the front of ARG... of a script that has none
#                           of its own: -h and --help are script_help, any other word that
#                           starts with "-" is script_refuse, "--" ends them; script_used is
#                           then how many words were read, for the script to shift
#
# The script names itself in $me. Names other than these begin with _script.

script_help() {
    sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"
    exit 0
}

script_refuse() {
    printf '%s: unknown option %s; %s --help says what it takes\n' "$me" "$1" "$me" >&2
    exit 2
}

script_options() {
    script_used=0
    while [ $# -gt 0 ]; do
        case $1 in
        -h | --help) script_help ;;
        --)
            script_used=$((script_used + 1))
            return 0
            ;;
        -?*) script_refuse "$1" ;;
        *) return 0 ;;
        esac
    done
}
