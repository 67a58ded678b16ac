# bash completion for crxverify
#
# Options may be written -name, --name, -name=value or --name=value; each
# completes in every form, and an option already given is not offered again,
# save those that may be repeated; -src and -extract exclude each other.

# Sets `words` to the words up to the cursor, with "-name=value" joined back
# into one word where bash split it at "=" (COMP_WORDBREAKS).
_crxverify_words() {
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
_crxverify_value() {  # _crxverify_value NAME VALUE PREFIX
  local name=$1 value=$2 prefix=$3 answer
  local -a answers=()
  case $name in
    src | extract) mapfile -t answers < <(compgen -d -- "$value") ;;
    publisher-key | exclude-from) mapfile -t answers < <(compgen -f -- "$value") ;;
  esac
  for answer in "${answers[@]}"; do COMPREPLY+=("$prefix$answer"); done
}

_crxverify() {
  local -a words
  _crxverify_words
  local cur=${words[-1]}
  COMPREPLY=()

  # The options before the cursor, whether the word there is a value, and
  # whether "--" ended the options.
  local -A given=()
  local i word name expects_value='' operands=''
  for ((i = 1; i < ${#words[@]} - 1; i++)); do
    word=${words[i]}
    if [[ -n $expects_value ]]; then
      expects_value=
    elif [[ -z $operands && $word == -- ]]; then
      operands=1
    elif [[ -z $operands && $word == -* ]]; then
      name=${word#-}
      name=${name#-}
      given[${name%%=*}]=1
      case $name in
        *=* | archive | version | h | help) ;;
        *) expects_value=1 ;;
      esac
    fi
  done
  if [[ -n $expects_value ]]; then
    name=${words[-2]#-}
    _crxverify_value "${name#-}" "$cur" ""
    return
  fi
  if [[ -z $operands && $cur == -*=* ]]; then
    name=${cur%%=*}
    name=${name#-}
    local prefix=
    [[ $COMP_WORDBREAKS == *=* ]] || prefix=${cur%%=*}=
    _crxverify_value "${name#-}" "${cur#*=}" "$prefix"
    return
  fi
  if [[ -z $operands && $cur == -* ]]; then
    local dashes=-
    [[ $cur == --* ]] && dashes=--
    local options='archive exclude exclude-from extract publisher-key publisher-key-hash
      set-version src version h'
    local -a offered=()
    for name in $options; do
      case $name in
        publisher-key | publisher-key-hash | exclude | exclude-from) offered+=("$dashes$name") ;;
        src | extract)
          [[ -n ${given[src]-}${given[extract]-} ]] || offered+=("$dashes$name")
          ;;
        *) [[ -n ${given[$name]-} ]] || offered+=("$dashes$name") ;;
      esac
    done
    mapfile -t COMPREPLY < <(compgen -W "${offered[*]}" -- "$cur")
    return
  fi
  mapfile -t COMPREPLY < <(compgen -f -X '!*.[cC][rR][xX]' -- "$cur"; compgen -d -- "$cur")
}

complete -o filenames -F _crxverify crxverify
