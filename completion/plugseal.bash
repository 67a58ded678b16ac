# bash completion for plugseal
#
# Options may be written -name, --name, -name=value or --name=value; each
# completes in every form, and an option already given is not offered again,
# save -exclude and -exclude-from, which may be repeated.

# Sets `words` to the words up to the cursor, with "-name=value" joined back
# into one word where bash split it at "=" (COMP_WORDBREAKS).
_plugseal_words() {
  local i word
  words=()
  for ((i = 0; i <= COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if ((${#words[@]} > 0)) && [[ ${words[-1]} == -* ]] &&
      [[ $word == "=" && ${words[-1]} != *=* || ${words[-1]} == *= && $word != "=" ]]; then
      words[-1]+=$word
    else
      words+=("$word")
    fi
  done
}

# Completes `value` as the value of option `name`; `prefix` goes in front
# of each answer (the "-name=" that bash did not split off).
_plugseal_value() {  # _plugseal_value NAME VALUE PREFIX
  local name=$1 value=$2 prefix=$3 answer
  local -a answers=()
  case $name in
    dir) mapfile -t answers < <(compgen -d -- "$value") ;;
    out | key | publisher-pem | zip-out | update-xml | exclude-from | previous)
      mapfile -t answers < <(compgen -f -- "$value")
      ;;
  esac
  for answer in "${answers[@]}"; do COMPREPLY+=("$prefix$answer"); done
}

_plugseal() {
  local -a words
  _plugseal_words
  local cur=${words[-1]}
  COMPREPLY=()
  if ((${#words[@]} == 2)); then
    mapfile -t COMPREPLY < <(compgen -W 'keygen pack id help version --help --version' -- "$cur")
    return
  fi
  local options
  case ${words[1]} in
    keygen) options='out h' ;;
    id) options='key h' ;;
    pack)
      options='dir key out publisher-pem zip-out update-xml codebase exclude exclude-from
        set-version previous strict h'
      ;;
    *) return ;;
  esac

  # The options before the cursor, and whether the word there is a value.
  local -A given=()
  local i word name expects_value=''
  for ((i = 2; i < ${#words[@]} - 1; i++)); do
    word=${words[i]}
    if [[ -n $expects_value ]]; then
      expects_value=
    elif [[ $word == -* ]]; then
      name=${word#-}
      name=${name#-}
      given[${name%%=*}]=1
      case $name in
        *=* | h | help | strict) ;;
        *) expects_value=1 ;;
      esac
    fi
  done
  if [[ -n $expects_value ]]; then
    name=${words[-2]#-}
    _plugseal_value "${name#-}" "$cur" ""
    return
  fi
  if [[ $cur == -*=* ]]; then
    name=${cur%%=*}
    name=${name#-}
    local prefix=
    [[ $COMP_WORDBREAKS == *=* ]] || prefix=${cur%%=*}=
    _plugseal_value "${name#-}" "${cur#*=}" "$prefix"
    return
  fi
  [[ $cur == -* ]] || return
  local dashes=-
  [[ $cur == --* ]] && dashes=--
  local -a offered=()
  for name in $options; do
    case $name in
      exclude | exclude-from) offered+=("$dashes$name") ;;
      *) [[ -n ${given[$name]-} ]] || offered+=("$dashes$name") ;;
    esac
  done
  mapfile -t COMPREPLY < <(compgen -W "${offered[*]}" -- "$cur")
}

complete -o filenames -F _plugseal plugseal
