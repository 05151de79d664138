# bash completion for taxilume-cli
#
# Commands, options, --root as a folder, and for preview and picture the
# airport codes of the last pass over that X-Plane folder (read from the
# plugin's manifest: one small file, no program run).

_taxilume_cli_root() {
  # The --root on the line, else the folder the launcher remembered.
  local i w
  for ((i = 1; i < ${#COMP_WORDS[@]}; i++)); do
    w=${COMP_WORDS[i]}
    if [[ $w == --root && $((i + 1)) -lt ${#COMP_WORDS[@]} ]]; then
      w=${COMP_WORDS[i + 1]}
      [[ $w == = && $((i + 2)) -lt ${#COMP_WORDS[@]} ]] && w=${COMP_WORDS[i + 2]}
      # Quotes and a leading ~ undone by hand: a word on the line is never
      # evaluated while completing.
      w=${w#[\"\']}
      w=${w%[\"\']}
      w=${w//\\ / }
      [[ $w == "~"* ]] && w=$HOME${w#\~}
      printf '%s\n' "$w"
      return
    elif [[ $w == --root=* ]]; then
      printf '%s\n' "${w#--root=}"
      return
    fi
  done
  local config=${XDG_CONFIG_HOME:-$HOME/.config}/Taxilume/xproot.txt
  [[ -r $config ]] && head -n1 "$config"
}

_taxilume_cli_codes() {
  local root manifest
  root=$(_taxilume_cli_root)
  manifest="${root%/}/Resources/plugins/Taxilume/orvel_manifest.json"
  [[ -n $root && -r $manifest ]] || return
  grep -o '"icao": *"[A-Za-z0-9]*"' "$manifest" | sed 's/.*"\([A-Za-z0-9]*\)"$/\1/' | sort -u
}

_taxilume_cli() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]}
  local commands="status check packs pick dismiss undismiss suppress preview picture restore
    install-plugin launch forget-outdated help"
  local options="--root --host --json --quiet --help --version"

  # --root DIR and --root=DIR (bash splits the latter at "=").
  if [[ $prev == --root || ($prev == = && ${COMP_WORDS[COMP_CWORD - 2]} == --root) ]]; then
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -d -- "$cur")
    return
  fi
  if [[ $prev == --host || ($prev == = && ${COMP_WORDS[COMP_CWORD - 2]} == --host) ]]; then
    COMPREPLY=()
    return
  fi
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi

  # The command is the first word that is neither an option nor its value;
  # its arguments are the words after it.
  local i w command="" nargs=0
  for ((i = 1; i < COMP_CWORD; i++)); do
    w=${COMP_WORDS[i]}
    case $w in
      --root | --host)
        ((i++))
        [[ ${COMP_WORDS[i]} == = ]] && ((i++))
        ;;
      -*) ;;
      *) if [[ -z $command ]]; then command=$w; else ((nargs++)); fi ;;
    esac
  done

  case $command in
    "") COMPREPLY=($(compgen -W "$commands" -- "$cur")) ;;
    help) [[ $nargs -eq 0 ]] && COMPREPLY=($(compgen -W "$commands" -- "$cur")) ;;
    preview) COMPREPLY=($(compgen -W "$(_taxilume_cli_codes)" -- "$cur")) ;;
    picture)
      if [[ $nargs -eq 0 ]]; then
        COMPREPLY=($(compgen -W "$(_taxilume_cli_codes)" -- "$cur"))
      elif [[ $nargs -eq 1 ]]; then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      fi
      ;;
    *) COMPREPLY=() ;;
  esac
}

complete -F _taxilume_cli taxilume-cli
