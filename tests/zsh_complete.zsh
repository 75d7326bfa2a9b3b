# Usage: zsh -f tests/zsh_complete.zsh FOLDER DUMP LINE
# Prints, one a line, the matches zsh's completion system offers for the
# command line LINE, with the completion functions of FOLDER first in fpath
# and beside them only zsh's own basic ones. DUMP is compinit's dump file,
# made by the first run and read by the next ones.
# A second zsh runs on a pseudo-terminal (zpty), where LINE is typed and
# followed by a Tab; its compadd is wrapped to write what it adds to a file,
# and the shell exits once the completion is done.
zmodload zsh/zpty || exit 1
out=$(mktemp) || exit 1
zpty shell zsh -f -i
zpty -w shell "fpath=(${(q)1} \${(M)fpath:#*/Completion(|/Base|/Unix|/Zsh)}); PROMPT="
zpty -w shell "autoload -U compinit; compinit -u -C -d ${(q)2}"
zpty -w shell 'compadd() {
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi
  local -a hits; builtin compadd -A hits "$@"
  (( $#hits )) && print -rl -- ${(Q)hits} >>'${(q)out}'
}'
zpty -w shell "comppostfuncs=(exit); zstyle ':completion:*' insert-tab false"
zpty -w shell "$3"$'\t'
# Should the completion not end the shell, the line is dropped and it exits.
zpty -w shell $'\C-u exit'
while zpty -r shell chunk; do :; done
cat $out
rm -f $out
