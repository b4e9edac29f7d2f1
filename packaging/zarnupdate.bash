# bash completion for zarnupdate: its options, and a file after --from.
# Installed as share/bash-completion/completions/zarnupdate, where
# bash-completion loads it the first time the command is completed.

_zarnupdate()
{
    local current=${COMP_WORDS[COMP_CWORD]}
    local previous=${COMP_WORDS[COMP_CWORD-1]}
    if [ "$previous" = --from ]; then
        mapfile -t COMPREPLY < <(compgen -f -- "$current")
        compopt -o filenames 2>/dev/null
        return
    fi
    # The tool takes no other arguments: every other word is an option.
    mapfile -t COMPREPLY < <(compgen -W '-y --yes -n --dry-run -q --quiet -l --list --from --undo --no-journal -h --help -V --version' -- "$current")
}
complete -F _zarnupdate zarnupdate
