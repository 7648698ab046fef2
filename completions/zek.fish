# fish completion for zek
# The operation flags follow zek's dispatch table (a test keeps them in step).

function __zek_operation_given
    test (count (commandline -opc)) -gt 1
end

function __zek_operation_is
    set -l tokens (commandline -opc)
    set -q tokens[2]; and contains -- $tokens[2] $argv
end

function __zek_tracked
    # Tracked names; only from a regular file, never a FIFO or a device.
    set -l list $HOME/.cache/zek/.pkglist
    test -f $list; and not test -p $list; and head -c 1048576 $list | string trim | string match -rv '^$'
end

function __zek_cached
    for dir in $HOME/.cache/zek/*/
        basename $dir
    end
end

complete -c zek -f
complete -c zek -n 'not __zek_operation_given' -a '-I --install' -d 'Install packages'
complete -c zek -n 'not __zek_operation_given' -a '-S --search' -d 'Is a package in the AUR?'
complete -c zek -n 'not __zek_operation_given' -a '-U --update' -d 'Upgrade tracked packages'
complete -c zek -n 'not __zek_operation_given' -a '-R --remove' -d 'Uninstall packages'
complete -c zek -n 'not __zek_operation_given' -a '-Q --query' -d 'List tracked packages'
complete -c zek -n 'not __zek_operation_given' -a '-C --clear-cache' -d 'Delete cached clones'
complete -c zek -n 'not __zek_operation_given' -a '-H -h --help' -d 'Print the help text'
complete -c zek -n '__zek_operation_is -U --update -R --remove -Q --query' -a '(__zek_tracked)'
complete -c zek -n '__zek_operation_is -C --clear-cache' -a '(__zek_cached)'
