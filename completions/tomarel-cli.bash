# bash completion for tomarel-cli                                       -*- shell-script -*-

# Pictures tomarel-cli reads, by extension in any case, and folders to descend into.
_tomarel_cli_pictures()
{
    local path
    while IFS= read -r path; do
        if [[ -d $path || ${path,,} =~ \.(bmp|png|jpe?g|webp|tiff?)$ ]]; then
            COMPREPLY+=("$path")
        fi
    done < <(compgen -f -- "$1")
    compopt -o filenames 2>/dev/null
}

_tomarel_cli()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    # "--name=value": bash splits the word at "=".
    if [[ $cur == = ]]; then
        cur=
    elif [[ $prev == = && $COMP_CWORD -ge 2 ]]; then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi

    local i
    for ((i = 1; i < COMP_CWORD; i++)); do
        if [[ ${COMP_WORDS[i]} == -- ]]; then
            _tomarel_cli_pictures "$cur"
            return
        fi
    done

    case $prev in
        --preset)
            mapfile -t COMPREPLY < <(compgen -W "$(tomarel-cli --list-presets 2>/dev/null | cut -d ' ' -f 1)" -- "$cur")
            return
            ;;
        --format)
            mapfile -t COMPREPLY < <(compgen -W "bmp png jpeg webp tiff" -- "$cur")
            return
            ;;
        --out-dir)
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            compopt -o filenames 2>/dev/null
            return
            ;;
        -o | --output)
            _tomarel_cli_pictures "$cur"
            return
            ;;
        --tint | --split | --balance | --strength | --resize | --quality | --png-level | \
            -j | --jobs | --max-memory | --prefix)
            return
            ;;
    esac

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "--tint --preset --list-presets --split --balance --strength --no-tone
            --resize -o --output --out-dir --prefix -n --no-clobber --format --quality --png-level
            --jpeg-keep-luma --strip --all-pages -j --jobs --max-memory --progress -q --quiet
            -h --help --version --" -- "$cur")
        return
    fi
    _tomarel_cli_pictures "$cur"
}
complete -F _tomarel_cli tomarel-cli
