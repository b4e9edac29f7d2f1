# bash completion for zarnupdate: its options. Installed as
# share/bash-completion/completions/zarnupdate, where bash-completion
# loads it the first time the command is completed.

_zarnupdate()
{
    local current=${COMP_WORDS[COMP_CWORD]}
    # The tool takes no other arguments: every word is an option.
    mapfile -t COMPREPLY < <(compgen -W '-y --yes -n --dry-run --undo --no-journal -h --help -V --version' -- "$current")
}
complete -F _zarnupdate zarnupdate
