#!/usr/bin/zsh -f
# Prints the candidates that zsh's completion offers for a command line.
# An interactive zsh on a pseudo-terminal loads the completion functions of
# FUNCTION_DIR, records every match added while completing LINE, and exits.
# The first capture beside FUNCTION_DIR leaves the completion system's dump
# there, and later ones start from it instead of reading every function on
# fpath again (0.1 s a capture instead of 0.9 s).
# Usage: zsh_capture.zsh FUNCTION_DIR LINE
zmodload zsh/zpty
function_dir=$1 line=$2 matches=$(mktemp)
dump=${function_dir:h}/zcompdump
if [[ -e $dump ]]; then
  init="compinit -C -d $dump"
else
  init="compinit -u -d $dump"
fi
zpty capture zsh -f -i
zpty -w capture "PS1='' fpath=($function_dir \$fpath)"
zpty -w capture "autoload -Uz compinit && $init"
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
