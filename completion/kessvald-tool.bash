# bash completion for kessvald-tool: subcommands, options, field keys, and
# record names, which come from the store only when KESSVALD_KEY or
# KESSVALD_DEFAULT_KEY is set (a completion never asks for a key).

_kessvald_tool() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  local fields="name pswd site login phone email comment desc time"
  local settable="pswd site login phone email comment desc otp"
  local commands="check rekey export import show find clip set rename delete generate otp audit"
  local command="" dir="" positional=0 i word
  COMPREPLY=()

  # The subcommand, -C DIR before it, and how many arguments follow it.
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ -z $command ]]; then
      case $word in
        -C) dir=${COMP_WORDS[i+1]}; ((i++)) ;;
        -*) ;;
        *) command=$word ;;
      esac
    elif [[ $word == --field || $word == --format || $word == --seconds || $word == --length ||
            $word == --classes || $word == --words || $word == --save || $word == --older-than ||
            $word == --breached ]]; then
      ((i++))
    elif [[ $word != -* ]]; then
      ((positional++))
    fi
  done

  if [[ -z $command ]]; then
    if [[ $prev == -C ]]; then
      COMPREPLY=($(compgen -d -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$commands -C --help" -- "$cur"))
    fi
    return
  fi

  case $prev in
    --field) COMPREPLY=($(compgen -W "$fields" -- "$cur")); return ;;
    --format) [[ $command == audit ]] && COMPREPLY=($(compgen -W "text json" -- "$cur")) ||
                COMPREPLY=($(compgen -W "json csv" -- "$cur")); return ;;
    --classes) COMPREPLY=($(compgen -W "lower upper digit symbol" -- "$cur")); return ;;
    --seconds | --length | --words | --older-than) return ;;
    --breached) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --save) _kessvald_tool_names "$dir"; return ;;
  esac

  local options=""
  case $command in
    rekey) options="--skip-unreadable" ;;
    export) options="--format" ;;
    import) options="--format --overwrite" ;;
    show) options="--field --show-password" ;;
    find) options="--names" ;;
    clip) options="--field --seconds" ;;
    set) options="--stdin" ;;
    delete) options="--force" ;;
    otp) options="--clip --qr" ;;
    audit) options="--older-than --format --breached" ;;
    generate) options="--length --classes --no-symbols --exclude-similar --words --save --print" ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options --help" -- "$cur"))
    return
  fi
  case $command:$positional in
    show:0 | clip:0 | set:0 | rename:0 | delete:0 | otp:0) _kessvald_tool_names "$dir" ;;
    set:1) COMPREPLY=($(compgen -W "$settable" -- "$cur")) ;;
    import:0) COMPREPLY=($(compgen -f -- "$cur")) ;;
  esac
}

# The record names that start with what is typed so far (backslashes
# dropped), from the store in the folder $1 or the working one.
_kessvald_tool_names() {
  [[ -n ${KESSVALD_KEY+set} || -n ${KESSVALD_DEFAULT_KEY+set} ]] || return
  local want=${cur//\\/} name
  local -a where=()
  [[ -n $1 ]] && where=(-C "$1")
  while IFS= read -r name; do
    [[ $name == "$want"* ]] && COMPREPLY+=("$name")
  done < <(command kessvald-tool "${where[@]}" find --names </dev/null 2>/dev/null)
  # Let bash quote spaces and other special characters in the names.
  compopt -o filenames 2>/dev/null
}

complete -F _kessvald_tool kessvald-tool
