# bash completion for plugseal

_plugseal() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  if ((COMP_CWORD == 1)); then
    mapfile -t COMPREPLY < <(compgen -W 'keygen pack help version --help --version' -- "$cur")
    return
  fi
  case $prev in
    -codebase | --codebase | -exclude | --exclude | -set-version | --set-version) return ;;
    -dir | --dir)
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return
      ;;
    -out | --out | -key | --key | -publisher-pem | --publisher-pem | -zip-out | --zip-out | \
      -update-xml | --update-xml | -exclude-from | --exclude-from)
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
  esac
  local options
  case ${COMP_WORDS[1]} in
    keygen) options='-out -h' ;;
    pack)
      options='-dir -key -out -publisher-pem -zip-out -update-xml -codebase -exclude -exclude-from
        -set-version -strict -h'
      ;;
    *) return ;;
  esac
  mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
}

complete -o filenames -F _plugseal plugseal
