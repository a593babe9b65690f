# fish completion for kestrova-setup-cli
# SPDX-License-Identifier: GPL-3.0-or-later
# Made by "kestrova-setup-cli --fish-completion" from the table its --help comes from.

function __kestrova_setup_cli_ports
    set -l word (commandline -ct)
    if string match -q -- 'simulated*,*' $word
        # A simulated unit's settings, after its name and a comma.
        set -l unit (string replace -r -- ',[^,]*$' '' $word)
        printf '%s\n' $unit,kind=comli $unit,kind=modbus $unit,kind=hf $unit,firmware=1.0 $unit,firmware=1.1 $unit,firmware=2.0 $unit,firmware=2.1 $unit,firmware=2.2 $unit,firmware=3.0
        return
    end
    printf '%s\n' COM1 COM2 COM3 COM4 simulated simulated:1 simulated:2 simulated:3 simulated:4 simulated:5 simulated:6 simulated:7 simulated:8 rfc2217:// rfc2217s://
    # Stable names first; then adapters without one. Nothing is opened.
    for device in /dev/serial/by-id/* /dev/ttyUSB* /dev/ttyACM*
        test -e $device; and echo $device
    end
end

# The command on the line, and the kind of the argument at the cursor: its position
# among the arguments after the command, options and their values left out.
function __kestrova_setup_cli_argument_is -a wanted
    set -l words (commandline -opc)
    set -q words[2]; or return 1
    set -l kinds
    switch $words[2]
        case show
            set kinds setup-file...
        case diff
            set kinds setup-file setup-file
        case convert
            set kinds setup-file setup-file
        case read
            set kinds port
        case program
            set kinds port setup-file
        case verify
            set kinds port setup-file
        case ports
            set kinds 
        case fleet
            set kinds setup-file
        case register
            set kinds keyword:show none
        case '*'
            return 1
    end
    set -l arguments 0
    set -l skip 0
    for word in $words[3..-1]
        if test $skip = 1
            set skip 0
        else if contains -- $word -o --output --kind --timeout --trace --ca --cert --key --fingerprint --register --port --ids --ids-file --record --count --release --batch --hold-station --id --result --since --until --text --limit
            set skip 1
        else if not string match -q -- '-*' $word
            set arguments (math $arguments + 1)
        end
    end
    test $skip = 1; and return 1
    set -l kind
    if test $arguments -lt (count $kinds)
        set kind $kinds[(math $arguments + 1)]
    else if set -q kinds[1]; and string match -q -- '*...' $kinds[-1]
        set kind $kinds[-1]
    end
    test (string replace -- '...' '' "$kind") = $wanted
end

function __kestrova_setup_cli_command_is -a wanted
    set -l words (commandline -opc)
    test (count $words) -ge 2; and test $words[2] = $wanted
end

complete -c kestrova-setup-cli -f
complete -c kestrova-setup-cli -n __fish_use_subcommand -s h -l help -d 'Shows the help'
complete -c kestrova-setup-cli -n __fish_use_subcommand -s v -l version -d 'Shows the version'
complete -c kestrova-setup-cli -n __fish_use_subcommand -a show -d 'Shows the setup in each setup file'
complete -c kestrova-setup-cli -n __fish_use_subcommand -a diff -d 'Lists the fields in which two setup files differ'
complete -c kestrova-setup-cli -n __fish_use_subcommand -a convert -d 'Turns a setup file into the other form: *.eep, *.json'
complete -c kestrova-setup-cli -n __fish_use_subcommand -a read -d 'Reads the setup stored in the unit'
complete -c kestrova-setup-cli -n __fish_use_subcommand -a program -d 'Programs the setup in FILE into the unit'
complete -c kestrova-setup-cli -n __fish_use_subcommand -a verify -d 'Compares the unit\'s setup with FILE'
complete -c kestrova-setup-cli -n __fish_use_subcommand -a ports -d 'Lists the serial ports and whether you may open them'
complete -c kestrova-setup-cli -n __fish_use_subcommand -a fleet -d 'One setup into many units, an ID each'
complete -c kestrova-setup-cli -n __fish_use_subcommand -a register -d 'Looks up what the register keeps of every exchange'
complete -c kestrova-setup-cli -n __fish_use_subcommand -a help -d 'Shows the help of a command'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is help; and test (count (commandline -opc)) -eq 2' -a 'show diff convert read program verify ports fleet register'

complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is show' -s h -l help -d 'Shows this help'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is show' -l json -d 'Writes JSON instead of text (see the man page)'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is show; and __kestrova_setup_cli_argument_is setup-file' -k -a '(__fish_complete_suffix .eep)'

complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is diff' -s h -l help -d 'Shows this help'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is diff' -l json -d 'Writes JSON instead of text (see the man page)'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is diff; and __kestrova_setup_cli_argument_is setup-file' -k -a '(__fish_complete_suffix .eep)'

complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is convert' -s h -l help -d 'Shows this help'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is convert; and __kestrova_setup_cli_argument_is setup-file' -k -a '(__fish_complete_suffix .eep)'

complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is read' -s h -l help -d 'Shows this help'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is read' -s o -l output -x -k -a '(__fish_complete_suffix .eep)' -d 'Saves the setup to FILE, as the window\'s "Write to file" does'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is read' -l kind -x -a 'comli modbus hf' -d 'The kind of unit: comli, modbus or hf (the default)'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is read' -l timeout -x -a '0 10 30 60 120' -d 'Gives up when the unit keeps any one wait longer than this: to be switched off, on again, its banner, its answer'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is read' -l trace -r -F -d 'Writes every event of the exchange to FILE with its time: the port, RTS, CTS, every byte in hex, the banner, the result'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is read' -l ca -r -F -d 'rfc2217s:// only: the certificate authorities (PEM) that must have signed the server\'s certificate, in place of the system\'s; its host name is checked too'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is read' -l cert -r -F -d 'rfc2217s:// only: the client certificate (PEM) for a server that demands one; with --key'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is read' -l key -r -F -d 'rfc2217s:// only: the client certificate\'s private key (PEM, not encrypted); it must belong to the certificate'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is read' -l fingerprint -x -d 'rfc2217s:// only: trusts the server\'s certificate with this SHA-256 fingerprint, as `openssl x509 -noout -fingerprint -sha256` prints it; another certificate is refused'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is read' -l json -d 'Writes JSON instead of text (see the man page)'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is read' -l register -r -F -d 'The register that keeps this exchange: postgresql://[USER@]HOST[:PORT]/DATABASE for one a team shares (settings such as ?sslmode=verify-full after it), or a SQLite file'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is read' -l no-register -d 'Keeps no entry of this exchange in the register'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is read; and __kestrova_setup_cli_argument_is port' -a '(__kestrova_setup_cli_ports)'

complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is program' -s h -l help -d 'Shows this help'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is program' -l kind -x -a 'comli modbus hf' -d 'The kind of unit: comli, modbus or hf (the default)'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is program' -l timeout -x -a '0 10 30 60 120' -d 'Gives up when the unit keeps any one wait longer than this: to be switched off, on again, its banner, its answer'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is program' -l trace -r -F -d 'Writes every event of the exchange to FILE with its time: the port, RTS, CTS, every byte in hex, the banner, the result'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is program' -l ca -r -F -d 'rfc2217s:// only: the certificate authorities (PEM) that must have signed the server\'s certificate, in place of the system\'s; its host name is checked too'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is program' -l cert -r -F -d 'rfc2217s:// only: the client certificate (PEM) for a server that demands one; with --key'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is program' -l key -r -F -d 'rfc2217s:// only: the client certificate\'s private key (PEM, not encrypted); it must belong to the certificate'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is program' -l fingerprint -x -d 'rfc2217s:// only: trusts the server\'s certificate with this SHA-256 fingerprint, as `openssl x509 -noout -fingerprint -sha256` prints it; another certificate is refused'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is program' -l json -d 'Writes JSON instead of text (see the man page)'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is program' -l register -r -F -d 'The register that keeps this exchange: postgresql://[USER@]HOST[:PORT]/DATABASE for one a team shares (settings such as ?sslmode=verify-full after it), or a SQLite file'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is program' -l no-register -d 'Keeps no entry of this exchange in the register'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is program; and __kestrova_setup_cli_argument_is port' -a '(__kestrova_setup_cli_ports)'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is program; and __kestrova_setup_cli_argument_is setup-file' -k -a '(__fish_complete_suffix .eep)'

complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is verify' -s h -l help -d 'Shows this help'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is verify' -l kind -x -a 'comli modbus hf' -d 'The kind of unit: comli, modbus or hf (the default)'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is verify' -l timeout -x -a '0 10 30 60 120' -d 'Gives up when the unit keeps any one wait longer than this: to be switched off, on again, its banner, its answer'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is verify' -l trace -r -F -d 'Writes every event of the exchange to FILE with its time: the port, RTS, CTS, every byte in hex, the banner, the result'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is verify' -l ca -r -F -d 'rfc2217s:// only: the certificate authorities (PEM) that must have signed the server\'s certificate, in place of the system\'s; its host name is checked too'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is verify' -l cert -r -F -d 'rfc2217s:// only: the client certificate (PEM) for a server that demands one; with --key'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is verify' -l key -r -F -d 'rfc2217s:// only: the client certificate\'s private key (PEM, not encrypted); it must belong to the certificate'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is verify' -l fingerprint -x -d 'rfc2217s:// only: trusts the server\'s certificate with this SHA-256 fingerprint, as `openssl x509 -noout -fingerprint -sha256` prints it; another certificate is refused'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is verify' -l json -d 'Writes JSON instead of text (see the man page)'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is verify' -l register -r -F -d 'The register that keeps this exchange: postgresql://[USER@]HOST[:PORT]/DATABASE for one a team shares (settings such as ?sslmode=verify-full after it), or a SQLite file'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is verify' -l no-register -d 'Keeps no entry of this exchange in the register'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is verify; and __kestrova_setup_cli_argument_is port' -a '(__kestrova_setup_cli_ports)'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is verify; and __kestrova_setup_cli_argument_is setup-file' -k -a '(__fish_complete_suffix .eep)'

complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is ports' -s h -l help -d 'Shows this help'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is ports' -l json -d 'Writes JSON instead of text (see the man page)'

complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is fleet' -s h -l help -d 'Shows this help'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is fleet' -l port -x -a '(__kestrova_setup_cli_ports)' -d 'A port with a unit on it: as the other commands take PORT'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is fleet' -l ids -x -d 'The IDs to give out, as a range of up to 3 characters whose last digits count up: 001-120, A01-A99'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is fleet' -l ids-file -r -F -d 'The IDs to give out, one a line, in that order; # starts a comment'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is fleet' -l record -r -F -d 'The records: one line per attempt, added and synced to disk as it ends'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is fleet' -l count -x -d 'Stops once N units are done, over all ports; without it the fleet ends when the IDs run out'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is fleet' -l no-verify -d 'Does not read each unit back after programming it (one power cycle less); such units are recorded as programmed'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is fleet' -l release -x -d 'Gives out again IDs that are held back because a unit may hold them (comma-separated): only once that unit has been found and set up again'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is fleet' -l batch -x -d 'Takes the IDs from batch NAME\'s pool in the --register URL, which fleets on other PCs and on this one share: no ID goes to two units'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is fleet' -l hold-station -x -d 'With --batch: station STATION (as the warnings name it) has stopped for good, a PC that died or records that are lost: the IDs it had in hand are held back, as its units may hold them'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is fleet' -l kind -x -a 'comli modbus hf' -d 'The kind of unit: comli, modbus or hf (the default)'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is fleet' -l timeout -x -a '0 10 30 60 120' -d 'Gives up when the unit keeps any one wait longer than this: to be switched off, on again, its banner, its answer'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is fleet' -l ca -r -F -d 'rfc2217s:// only: the certificate authorities (PEM) that must have signed the server\'s certificate, in place of the system\'s; its host name is checked too'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is fleet' -l cert -r -F -d 'rfc2217s:// only: the client certificate (PEM) for a server that demands one; with --key'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is fleet' -l key -r -F -d 'rfc2217s:// only: the client certificate\'s private key (PEM, not encrypted); it must belong to the certificate'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is fleet' -l fingerprint -x -d 'rfc2217s:// only: trusts the server\'s certificate with this SHA-256 fingerprint, as `openssl x509 -noout -fingerprint -sha256` prints it; another certificate is refused'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is fleet' -l json -d 'Writes JSON instead of text (see the man page)'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is fleet' -l register -r -F -d 'The register that keeps this exchange: postgresql://[USER@]HOST[:PORT]/DATABASE for one a team shares (settings such as ?sslmode=verify-full after it), or a SQLite file'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is fleet' -l no-register -d 'Keeps no entry of this exchange in the register'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is fleet; and __kestrova_setup_cli_argument_is setup-file' -k -a '(__fish_complete_suffix .eep)'

complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is register' -s h -l help -d 'Shows this help'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is register' -l id -x -d 'Entries of the unit with this ID'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is register' -l port -x -a '(__kestrova_setup_cli_ports)' -d 'Entries of exchanges on this port, named as it was shown'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is register' -l kind -x -a 'comli modbus hf' -d 'Entries of units of this kind: comli, modbus or hf'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is register' -l result -x -a 'read programmed verified differs wrong-kind timed-out port-error interrupted file-error taken held released' -d 'Entries with this result: read, programmed, verified, differs, wrong-kind, timed-out, port-error, interrupted, file-error, taken, held or released'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is register' -l batch -x -d 'Entries of a fleet\'s batch NAME'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is register' -l since -x -d 'Entries of exchanges that started at TIME or later: 2026-05-01, 2026-05-01T08:00:00Z or 2026-05-01T10:00:00+02:00; UTC unless the time says otherwise'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is register' -l until -x -d 'Entries of exchanges that started before TIME'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is register' -l text -x -d 'Entries in any of whose words TEXT is found, whatever its case: banner, file, user, host, batch, ..'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is register' -l limit -x -d 'At most N entries, the newest; 0 for every one'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is register' -l json -d 'Writes JSON instead of text (see the man page)'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is register' -l csv -d 'Writes CSV with a header line, every field of each entry'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is register' -l register -r -F -d 'The register to look in: postgresql://.'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is register' -l where -d 'Says which register this station uses and why (--register, KESTROVA_REGISTER, the window\'s setting or the default), and what waits for it in the outbox'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is register' -s o -l output -r -F -d 'Writes the entries that match to FILE in the form its name ends in: .xlsx a workbook, .csv or .jsonl (JSON Lines)'
complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is register; and __kestrova_setup_cli_argument_is keyword:show' -a show
