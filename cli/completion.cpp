#include "cli/commands.h"
#include "cli/commandspec.h"

// The bash completion script, written from the command table: the same commands,
// options and kinds of argument as --help lists.

namespace cli {

namespace {

QByteArray completionCall(Completion completion, const char *words)
{
    switch (completion) {
    case Completion::Nothing:
        break;
    case Completion::AnyFile:
        return "_filedir";
    case Completion::SetupFile:
        return "_kestrova_setup_cli_files";
    case Completion::Port:
        return "_kestrova_setup_cli_ports";
    case Completion::Words:
        return QByteArray("COMPREPLY=($(compgen -W \"") + words + "\" -- \"$cur\"))";
    }
    return ":";
}

QByteArray optionNames(const OptionSpec &option)
{
    QByteArray names;
    if (option.shortName)
        names += QByteArray("-") + option.shortName + " | ";
    return names + "--" + option.longName;
}

} // namespace

QByteArray bashCompletion()
{
    QByteArray script
        = R"(# bash completion for kestrova-setup-cli                     -*- shell-script -*-
# Made by "kestrova-setup-cli --bash-completion" from the table its --help comes from.

_kestrova_setup_cli_ports()
{
    local ports=(COM1 COM2 COM3 COM4 simulated)
    local device
    # Stable names first; then adapters without one. Nothing is opened.
    for device in /dev/serial/by-id/* /dev/ttyUSB* /dev/ttyACM*; do
        [[ -e $device ]] && ports+=("$device")
    done
    # The numbered simulated units once their name is begun.
    if [[ $cur == simulated:* ]]; then
        ports+=(simulated:{1..8})
    fi
    COMPREPLY+=($(compgen -W '"${ports[@]}"' -- "$cur"))
    # A port on another machine: the scheme, then the host and port as typed.
    local scheme
    for scheme in rfc2217:// rfc2217s://; do
        if [[ $scheme == "$cur"* ]]; then
            COMPREPLY+=("$scheme")
            compopt -o nospace
        fi
    done
}

_kestrova_setup_cli_files()
{
    # Setup files, and folders to reach them.
    _filedir eep
}

_kestrova_setup_cli()
{
    local cur prev words cword
    _init_completion || return

)";
    QByteArray commands;
    for (const CommandSpec &command : commandTable())
        commands += QByteArray(commands.isEmpty() ? "" : " ") + command.name;
    script += "    if ((cword == 1)); then\n        COMPREPLY=($(compgen -W \"" + commands
        + " --help --version\" -- \"$cur\"))\n        return\n    fi\n\n"
          "    local command=${words[1]}\n";

    // Option values, by the option before the word; the same option means the same in
    // every command.
    QList<QByteArray> seen;
    QByteArray valueCases;
    QByteArray valueOptions;
    for (const CommandSpec &command : commandTable()) {
        for (const OptionSpec &option : command.options) {
            if (!option.valueName || seen.contains(option.longName))
                continue;
            seen.append(option.longName);
            valueCases += "        " + optionNames(option) + ")\n            "
                + completionCall(option.completion, option.words) + "\n            return\n"
                + "            ;;\n";
            valueOptions += (valueOptions.isEmpty() ? "" : " | ") + optionNames(option);
        }
    }
    script += "    case $prev in\n" + valueCases + "    esac\n\n";

    // Each command's options and the kinds of its arguments, the last one repeated
    // where it may be.
    script += "    local options kinds\n    case $command in\n";
    for (const CommandSpec &command : commandTable()) {
        QByteArray optionList;
        for (const OptionSpec &option : command.options)
            optionList += "--" + QByteArray(option.longName) + ' ';
        optionList += "--help";
        QByteArray kinds;
        for (const ArgumentSpec &argument : command.arguments) {
            kinds += (kinds.isEmpty() ? "" : " ")
                + completionCall(argument.completion, nullptr).replace(' ', '_')
                + (argument.repeats ? "..." : "");
        }
        script += "        " + QByteArray(command.name) + ") options=\"" + optionList
            + "\" kinds=\"" + kinds + "\" ;;\n";
    }
    script += "        *) return ;;\n    esac\n";
    script += R"(    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi

    # The arguments so far, options and their values left out.
    local i arguments=0
    for ((i = 2; i < cword; i++)); do
        case ${words[i]} in
)";
    script += "            " + valueOptions + ") ((i++)) ;;\n";
    script += R"(            -*) ;;
            *) ((arguments++)) ;;
        esac
    done
    local kind list=($kinds)
    if ((arguments < ${#list[@]})); then
        kind=${list[arguments]}
    elif ((${#list[@]} > 0)) && [[ ${list[-1]} == *... ]]; then
        kind=${list[-1]}
    fi
    kind=${kind%...}
    [[ -n $kind && $kind != : ]] && $kind
}
complete -F _kestrova_setup_cli kestrova-setup-cli

# ex: filetype=sh
)";
    return script;
}

} // namespace cli
