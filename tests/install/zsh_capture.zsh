#!/usr/bin/zsh -f
# Prints the candidates that zsh's completion offers for a command line.
# An interactive zsh on a pseudo-terminal loads the completion functions of
# FUNCTION_DIR, records every match added while completing LINE, and exits.
# Usage: zsh_capture.zsh FUNCTION_DIR LINE
zmodload zsh/zpty
function_dir=$1 line=$2 matches=$(mktemp)
zpty capture zsh -f -i
zpty -w capture "PS1='' fpath=($function_dir \$fpath)"
zpty -w capture "autoload -Uz compinit && compinit -u -D"
# Matches pass through compadd; calls that only ask for matching (-O, -A,
# -D) are the completion system's own bookkeeping.
zpty -w capture "compadd() { if (( \${@[(I)-[OAD]]} )); then builtin compadd \"\$@\"; return; fi;" \
  "local -a found; builtin compadd -O found \"\$@\";" \
  "(( \$#found )) && print -rl -- \"\${found[@]}\" >>| $matches; builtin compadd \"\$@\" }"
zpty -w capture "comppostfuncs=(exit)"
zpty -w capture "bindkey '^I' complete-word"
zpty -w -n capture "$line"$'\t'
while zpty -r capture chunk; do :; done
zpty -d capture
cat $matches
rm -f $matches
