# fish completion for tomarel-cli

# Pictures tomarel-cli reads, by extension in any case, and folders to descend into.
function __tomarel_cli_pictures
    for path in (__fish_complete_path (commandline -ct))
        string match -qr -- '/\t' $path
        or string match -qir -- '\.(bmp|png|jpe?g|webp|tiff?)\t' $path
        and printf '%s\n' $path
    end
end

# The toners are the program's own list, one "NAME U,V" a line: the pair becomes the description.
function __tomarel_cli_presets
    tomarel-cli --list-presets 2>/dev/null | string replace ' ' \t
end

complete -c tomarel-cli -f -k -a '(__tomarel_cli_pictures)'

complete -c tomarel-cli -l tint -x -d 'Tone with the chroma pair U,V (default 117,137)'
complete -c tomarel-cli -l preset -x -a '(__tomarel_cli_presets)' -d 'Tone with a named toner'
complete -c tomarel-cli -l list-presets -d 'List the built-in toners and exit'
complete -c tomarel-cli -l split -x -d 'Split toning US,VS:UH,VH'
complete -c tomarel-cli -l balance -x -d 'Where a split tone turns (0..255, default 128)'
complete -c tomarel-cli -l strength -x -d 'How much of the tint, in percent (default 100)'
complete -c tomarel-cli -l no-tone -d 'Do not tone, only convert (and resize)'
complete -c tomarel-cli -l resize -x -d 'After toning, resize to WxH pixels'
complete -c tomarel-cli -s o -l output -r -F -d 'Write the result to this file (one input)'
complete -c tomarel-cli -l out-dir -x -a '(__fish_complete_directories)' -d 'Put every result into this folder'
complete -c tomarel-cli -l prefix -x -d 'Name results TEXT + file name instead of "$" + file name'
complete -c tomarel-cli -s n -l no-clobber -d 'Leave existing results alone'
complete -c tomarel-cli -l format -x -a 'bmp png jpeg webp tiff' -d 'Format of the results'
complete -c tomarel-cli -l quality -x -d 'Quality of JPEG and lossy WebP results (1..100)'
complete -c tomarel-cli -l png-level -x -a '0 1 2 3 4 5 6 7 8 9' -d 'Deflate level of PNG results'
complete -c tomarel-cli -l jpeg-keep-luma -d 'Keep the luma of a JPEG source as it was coded'
complete -c tomarel-cli -l strip -d 'Leave out the metadata of the source'
complete -c tomarel-cli -l all-pages -d 'Tone every page of a multi-page TIFF'
complete -c tomarel-cli -s j -l jobs -x -d 'Work on N inputs at once'
complete -c tomarel-cli -l max-memory -x -d 'Memory for the pictures in work (default 2G)'
complete -c tomarel-cli -l progress -d 'Show the progress on stderr'
complete -c tomarel-cli -s q -l quiet -d 'Print nothing but errors'
complete -c tomarel-cli -s h -l help -d 'Show the help and exit'
complete -c tomarel-cli -l version -d 'Show the version and exit'
