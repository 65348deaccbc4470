#!/bin/bash
# Asks a shell's completion for corvantis-hosting what it offers on a few
# command lines, in a scratch folder that holds one directory. The
# subcommands are the table's, as the docs tool lists them.
# Usage: completion_test.sh bash|zsh|fish <completion script> <subcommand names>
set -u
shell=$1
script=$(realpath "$2")
names=$(realpath "$3")
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/srv-dir" "$scratch/functions"
cp "$script" "$scratch/functions/_corvantis-hosting"
cd "$scratch" || exit 1

# Emulates bash's completion call: the words of the line, "=" splitting a
# word as COMP_WORDBREAKS does, and an empty word after a final space.
bash_candidates() {
  (
    # shellcheck source=/dev/null
    source "$script"
    local word
    COMP_WORDS=()
    for word in $1; do
      if [[ $word == *=* ]]; then
        COMP_WORDS+=("${word%%=*}" "=")
        [[ -n ${word#*=} ]] && COMP_WORDS+=("${word#*=}")
      else
        COMP_WORDS+=("$word")
      fi
    done
    [[ $1 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _corvantis_hosting
    printf '%s\n' "${COMPREPLY[@]}"
  )
}

# The sorted candidates, one line, directories without their final slash.
candidates() {
  case $shell in
    bash) bash_candidates "$1" ;;
    zsh) zsh -f "$here/zsh_capture.zsh" "$scratch/functions" "$1" ;;
    fish) fish --no-config -c "source '$script'; complete -C '$1'" | cut -f1 ;;
  esac | sed 's|/$||' | grep -v '^$' | LC_ALL=C sort -u | tr '\n' ' ' | sed 's/ $//'
}

failures=0
cases=0
expect() {
  local got
  got=$(candidates "$1")
  cases=$((cases + 1))
  if [ "$got" != "$2" ]; then
    echo "FAIL ($shell): [$1] gave '$got', expected '$2'"
    failures=$((failures + 1))
  fi
}

# The table's subcommands, sorted as the candidates are.
sorted() { LC_ALL=C sort -u | tr '\n' ' ' | sed 's/ $//'; }
all=$(sorted <"$names")
expect "corvantis-hosting " "$( (cat "$names"; echo help) | sorted)"
expect "corvantis-hosting d" "$(grep '^d' "$names" | sorted)"
expect "corvantis-hosting -" "--help -h"
expect "corvantis-hosting help " "$all"
expect "corvantis-hosting help j" "jail"
expect "corvantis-hosting status -" "--help -h"
expect "corvantis-hosting vhost -" "--domain --help --root -d -h -r"
# Options already given are not offered again.
expect "corvantis-hosting vhost -d x -" "--help --root -h -r"
expect "corvantis-hosting jail --name x -m 5 -" "--help -h"
expect "corvantis-hosting vhost -dx -" "--help --root -h -r"
expect "corvantis-hosting jail -m5 --" "--help --name"
# After "--" come only positional words.
expect "corvantis-hosting vhost -- -" ""
# A word after an option is its value, however it looks (zsh's own parser
# reads a word that spells an option as that option).
if [ "$shell" != zsh ]; then
  expect "corvantis-hosting vhost -r -dummy -" "--domain --help -d -h"
fi
# File names after --root, the documented regions after --region, nothing
# after a free text or a number.
expect "corvantis-hosting vhost --root sr" "srv-dir"
expect "corvantis-hosting vhost -d x -r sr" "srv-dir"
expect "corvantis-hosting update --from sr" "srv-dir"
expect "corvantis-hosting mesh --region " "Asia-South EU-West US-East"
expect "corvantis-hosting mesh -r E" "EU-West"
expect "corvantis-hosting jail -m " ""
expect "corvantis-hosting deploy --domain " ""
# A flag takes no value: the word after it is the next option, and the
# flag is not offered again.
expect "corvantis-hosting update --check --from sr" "srv-dir"
# What a given option excludes is left out too, whichever of the two
# names the other.
expect "corvantis-hosting update --check -" "--allow-expired --from --help --json -e -f -h -j"
expect "corvantis-hosting update -c -" "--allow-expired --from --help --json -e -f -h -j"
expect "corvantis-hosting update -f x -" "--allow-expired --check --help --json -c -e -h -j"
expect "corvantis-hosting update --from=x -j -" "--allow-expired --check --help -c -e -h"
expect "corvantis-hosting update -r -" "--help --json -h -j"
expect "corvantis-hosting update --allow-expired -" "--check --from --help --json -c -f -h -j"
if [ "$shell" = bash ]; then
  expect "corvantis-hosting update -c " "--allow-expired --from --help --json -e -f -h -j"
fi
if [ "$shell" = bash ]; then
  expect "corvantis-hosting mesh --region=U" "US-East"
  expect "corvantis-hosting vhost --domain=x -" "--help --root -h -r"
fi

if [ "$failures" -ne 0 ]; then
  echo "$shell: $failures of $cases failed"
  exit 1
fi
echo "$shell: $cases passed"
