# fish completion for kessvald-tool: subcommands, options, field keys, and
# record names, which come from the store only when KESSVALD_KEY or
# KESSVALD_DEFAULT_KEY is set (a completion never asks for a key).

function __kessvald_tool_names
    set -q KESSVALD_KEY; or set -q KESSVALD_DEFAULT_KEY; or return
    set -l where
    set -l words (commandline -opc)
    if set -l at (contains -i -- -C $words)
        set where -C $words[(math $at + 1)]
    end
    command kessvald-tool $where find --names </dev/null 2>/dev/null
end

set -l commands check rekey export import show find clip set rename delete generate otp audit
set -l fields name pswd site login phone email comment desc time
complete -c kessvald-tool -f
complete -c kessvald-tool -n "not __fish_seen_subcommand_from $commands" -s C -r -a '(__fish_complete_directories)' -d 'Change to DIR first'
complete -c kessvald-tool -n "not __fish_seen_subcommand_from $commands" -a "$commands"
complete -c kessvald-tool -n '__fish_seen_subcommand_from rekey' -l skip-unreadable
complete -c kessvald-tool -n '__fish_seen_subcommand_from export import' -l format -x -a 'json csv'
complete -c kessvald-tool -n '__fish_seen_subcommand_from audit' -l format -x -a 'text json'
complete -c kessvald-tool -n '__fish_seen_subcommand_from import' -l overwrite
complete -c kessvald-tool -n '__fish_seen_subcommand_from import' -F
complete -c kessvald-tool -n '__fish_seen_subcommand_from show clip set rename delete otp' -a '(__kessvald_tool_names)'
complete -c kessvald-tool -n '__fish_seen_subcommand_from show clip' -l field -x -a "$fields"
complete -c kessvald-tool -n '__fish_seen_subcommand_from show' -l show-password
complete -c kessvald-tool -n '__fish_seen_subcommand_from find' -l names
complete -c kessvald-tool -n '__fish_seen_subcommand_from clip' -l seconds -x
complete -c kessvald-tool -n '__fish_seen_subcommand_from set' -a 'pswd site login phone email comment desc otp'
complete -c kessvald-tool -n '__fish_seen_subcommand_from set' -l stdin
complete -c kessvald-tool -n '__fish_seen_subcommand_from delete' -l force
complete -c kessvald-tool -n '__fish_seen_subcommand_from generate' -l length -x
complete -c kessvald-tool -n '__fish_seen_subcommand_from generate' -l classes -x -a 'lower upper digit symbol'
complete -c kessvald-tool -n '__fish_seen_subcommand_from generate' -l no-symbols
complete -c kessvald-tool -n '__fish_seen_subcommand_from generate' -l exclude-similar
complete -c kessvald-tool -n '__fish_seen_subcommand_from generate' -l words -x
complete -c kessvald-tool -n '__fish_seen_subcommand_from generate' -l save -x -a '(__kessvald_tool_names)'
complete -c kessvald-tool -n '__fish_seen_subcommand_from generate' -l print
complete -c kessvald-tool -n '__fish_seen_subcommand_from otp' -l clip
complete -c kessvald-tool -n '__fish_seen_subcommand_from otp' -l qr
complete -c kessvald-tool -n '__fish_seen_subcommand_from audit' -l older-than -x
complete -c kessvald-tool -n '__fish_seen_subcommand_from audit' -l breached -r -F
