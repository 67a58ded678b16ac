# bash completion for crxverify

_crxverify() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  case $prev in
    -publisher-key | --publisher-key | -exclude-from | --exclude-from)
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
    -publisher-key-hash | --publisher-key-hash | -exclude | --exclude | -set-version | \
      --set-version) return ;;
    -src | --src | -extract | --extract)
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W '-archive -extract -publisher-key -publisher-key-hash -src
      -exclude -exclude-from -set-version -version -h' -- "$cur")
    return
  fi
  mapfile -t COMPREPLY < <(compgen -f -X '!*.[cC][rR][xX]' -- "$cur"; compgen -d -- "$cur")
}

complete -o filenames -F _crxverify crxverify
