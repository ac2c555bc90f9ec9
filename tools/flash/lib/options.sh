# The flash scripts' command line (sourced by tools/flash/flash.sh and tools/openocd/flash-swd.sh,
# not run): the options either takes, parsed the one way.
#
#   flash_options TAKES ARG...
#       reads the options at the front of ARG..., of those TAKES names (a list of --dry-run,
#       --any-fs, --allow-crp and --serial): each sets the script's dry_run, any_fs or
#       allow_crp to 1, --serial its serial to the next word. "--" ends them. -h and --help
#       print the script's header comment and exit 0; any other option is a usage error (one
#       line, exit 2), and --serial without its word too (the script's usage). flash_used is then how many words
#       were read, for the script to shift.
#
# POSIX sh. Names other than these begin with _flash.

_flash_takes() { # OPTION TAKES: whether the script takes it, else a usage error
    case " $2 " in
    *" $1 "*) ;;
    *)
        printf '%s: unknown option %s; %s --help says what it takes\n' "$me" "$1" "$me" >&2
        exit 2
        ;;
    esac
}

flash_options() {
    _flash_list=$1
    shift
    flash_used=0
    while [ $# -gt 0 ]; do
        case $1 in
        --dry-run) _flash_takes "$1" "$_flash_list" && dry_run=1 ;;
        --any-fs) _flash_takes "$1" "$_flash_list" && any_fs=1 ;;
        --allow-crp) _flash_takes "$1" "$_flash_list" && allow_crp=1 ;;
        --serial)
            _flash_takes "$1" "$_flash_list"
            [ $# -ge 2 ] || usage
            serial=$2
            shift
            flash_used=$((flash_used + 1))
            ;;
        -h | --help)
            # the comment after the first line, up to the first line that is not one
            sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"
            exit 0
            ;;
        --)
            flash_used=$((flash_used + 1))
            return 0
            ;;
        -*) _flash_takes "$1" "" ;;
        *) return 0 ;;
        esac
        shift
        flash_used=$((flash_used + 1))
    done
}
