# bash completion for corvantis-hosting: the subcommands, then the options of
# the subcommand on the line (-r means --root, --route or --region by
# subcommand).
_corvantis_hosting() {
  COMPREPLY=()
  local current="${COMP_WORDS[COMP_CWORD]}"
  local subcommands="status vhost jail worker deploy backup mesh demo mcp help"
  local subcommand="" word
  for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
    case " $subcommands " in
      *" $word "*) subcommand="$word"; break ;;
    esac
  done

  local options
  case "$subcommand" in
    "") options="-h --help"
        if [[ "$current" != -* ]]; then
          mapfile -t COMPREPLY < <(compgen -W "$subcommands" -- "$current")
          return
        fi ;;
    vhost) options="-d --domain -r --root -h --help" ;;
    jail) options="-n --name -m --memory-mb -h --help" ;;
    worker) options="-r --route -h --help" ;;
    deploy | backup) options="-d --domain -h --help" ;;
    mesh) options="-r --region -h --help" ;;
    help) options="" ;;
    *) options="-h --help" ;;
  esac
  if [ "$subcommand" = help ]; then
    mapfile -t COMPREPLY < <(compgen -W "${subcommands% help}" -- "$current")
    return
  fi
  # An option's value is free text: offer nothing after an option that takes one.
  case "${COMP_WORDS[COMP_CWORD-1]}" in
    -d | --domain | -r | --root | --route | --region | -n | --name | -m | --memory-mb) return ;;
  esac
  mapfile -t COMPREPLY < <(compgen -W "$options" -- "$current")
}
complete -F _corvantis_hosting corvantis-hosting
