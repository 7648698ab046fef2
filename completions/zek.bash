# bash completion for zek
# The operation flags follow zek's dispatch table (a test keeps them in step).

_zek() {
  local cur=${COMP_WORDS[COMP_CWORD]} cache="${HOME}/.cache/zek" dir
  local -a words=()
  if ((COMP_CWORD == 1)); then
    words=(-I --install -S --search -U --update -R --remove -Q --query -C --clear-cache -H -h --help)
  else
    case ${COMP_WORDS[1]} in
      -U | --update | -R | --remove | -Q | --query)
        # Tracked names; only from a regular file, never a FIFO or a device.
        if [[ -f $cache/.pkglist && ! -p $cache/.pkglist ]]; then
          mapfile -t words < <(head -c 1048576 "$cache/.pkglist" | tr -d ' \t\r' | grep -v '^$')
        fi
        ;;
      -C | --clear-cache)
        for dir in "$cache"/*/; do
          [[ -d $dir ]] && words+=("$(basename "$dir")")
        done
        ;;
    esac
  fi
  mapfile -t COMPREPLY < <(compgen -W "${words[*]}" -- "$cur")
}
complete -F _zek zek
