# bash completion for qmeshctl and qmesh-central: subcommands and options as the program's own --help lists them,
# so the completion follows the program it completes.

# Options that take a value (CLI11 writes "--name TYPE"), and every option, of one help text.
_qmesh_valued_options() { sed -n 's/^ *\(-[a-zA-Z],\)\{0,1\}\(--[a-z0-9-]*\) [A-Z][A-Z].*/\2/p' <<<"$1"; }
_qmesh_options() { sed -n 's/^ *\(-[a-zA-Z],\)\{0,1\}\(--[a-z0-9-]*\).*/\2/p' <<<"$1"; }
_qmesh_subcommands() { sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z0-9-]*\) .*/\1/p' <<<"$1"; }

_qmesh_complete() {
    local program=${COMP_WORDS[0]} cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local help subcommands valued sub="" i word
    help=$("$program" --help 2>/dev/null) || return
    subcommands=$(_qmesh_subcommands "$help")
    valued=" $(_qmesh_valued_options "$help" | tr '\n' ' ') "
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ $valued == *" $word "* ]]; then
            ((i++))
        elif [[ $word != -* ]] && grep -qxF -- "$word" <<<"$subcommands"; then
            sub=$word
            break
        fi
    done
    if [[ -n $sub ]]; then
        help=$("$program" "$sub" --help 2>/dev/null)
        valued+=" $(_qmesh_valued_options "$help" | tr '\n' ' ') "
    fi
    if [[ $valued == *" $prev "* ]]; then
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    elif [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_qmesh_options "$help")" -- "$cur")
    elif [[ -z $sub && -n $subcommands ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$subcommands" -- "$cur")
    else
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
}
complete -o filenames -F _qmesh_complete qmeshctl qmesh-central
