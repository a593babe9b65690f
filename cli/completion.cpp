/*
 * Builds three shell scripts as byte strings by splicing fragments taken from commandTable() and
 * the simulated unit constants into fixed script text. Small helpers turn one descriptor into the
 * syntax of one shell, and each public function strings the fragments together in the order its
 * shell needs them. The words of argumentKind() are a private vocabulary: the C++ side writes them
 * into the bash and fish scripts, whose own code compares them again at completion time, so both
 * ends must change together. The three builders share only constant data and may be called in any
 * order. The scripts answer from what was written into them and from a look at the device files,
 * without calling the program back.
 */
#include "cli/commands.h"
#include "cli/commandspec.h"
#include "devices/simulatedport.h"
#include "setup/setupfile.h"
#include "setup/unitkinds.h"

#include <QByteArrayList>

// The completion scripts of bash, zsh and fish, written from the command table: the same
// commands, options and kinds of argument as --help lists, and the same ports, kinds and
// firmware versions as the simulated units take.

namespace cli {

namespace {

// These go into the scripts as bare, unquoted shell words, so an entry may hold neither blanks nor
// characters the shells would expand.
const QByteArrayList LocalPorts { "COM1", "COM2", "COM3", "COM4" };
// A scheme is only the start of a port, so bash and zsh are told to add no blank after it
// (nospace, -S ''), leaving the cursor where the host goes.
const QByteArrayList RemoteSchemes { "rfc2217://", "rfc2217s://" };
// Where the system's other serial devices are, stable names first. Nothing is opened.
const QByteArrayList DeviceGlobs { "/dev/serial/by-id/*", "/dev/ttyUSB*", "/dev/ttyACM*" };

// The blank is what the shells split these lists at, so an item with a blank inside would come out
// as two candidates.
QByteArray joined(const QByteArrayList &words)
{
    return words.join(' ');
}

QByteArrayList commandNames()
{
    QByteArrayList names;
    // Keeps the table's order. The word "help" is added by each script separately, because it
    // completes to a command name instead of following a descriptor.
    for (const CommandSpec &command : commandTable())
        names << command.name;
    return names;
}

// simulated:1 to simulated:8
QByteArrayList numberedSimulatedUnits()
{
    QByteArrayList names;
    // Both ends count. The name without a number is not in this list; the callers put the bare
    // prefix in front of it themselves.
    for (int number = 1; number <= devices::SimulatedUnitCount; ++number)
        names << QByteArray(devices::SimulatedPortPrefix) + ':' + QByteArray::number(number);
    return names;
}

// kind=comli ... firmware=3.0: what may follow a simulated unit's name after a comma.
QByteArrayList simulatedSettings()
{
    QByteArrayList settings;
    for (const setup::UnitKind &kind : setup::unitKinds())
        settings << QByteArray("kind=") + kind.keyword;
    for (const char *version : devices::SimulatedFirmwareVersions)
        settings << QByteArray("firmware=") + version;
    return settings;
}

// Every option that takes a value, once by its long name: the same option means the same
// in every command.
QList<const OptionSpec *> valueOptions()
{
    // The pointers lead into the list that commandTable() returns by reference, so they hold only
    // as long as that list lives unchanged.
    QList<const OptionSpec *> options;
    QByteArrayList seen;
    for (const CommandSpec &command : commandTable()) {
        for (const OptionSpec &option : command.options) {
            // `seen` holds byte arrays, so names are compared by their text and not by their
            // address. The first descriptor of a name wins: its short name, completion and words
            // then serve bash for each command that has the option, so descriptors sharing a long
            // name must agree.
            if (option.valueName && !seen.contains(option.longName)) {
                seen << option.longName;
                options << &option;
            }
        }
    }
    return options;
}

// The help's first sentence, for the shells that show a description beside each option.
QByteArray summaryOf(const char *help)
{
    // Line breaks become blanks first, so that a sentence ending at a line's end is found by ". "
    // too: "Reads a unit.\nTakes a while." gives "Reads a unit". The first sentence must therefore
    // hold no ". " of its own.
    QByteArray text = QByteArray(help).replace('\n', ' ');
    const qsizetype end = text.indexOf(". ");
    if (end >= 0)
        text.truncate(end);
    // Reached with a period still there when the text is a single sentence: no ". " was found, and
    // "Shows the ports." loses its last character here.
    if (text.endsWith('.'))
        text.chop(1);
    return text;
}

// The arguments' kinds in order, the last with "..." where it repeats; the same words
// name them in the bash and fish scripts.
QByteArray argumentKind(const ArgumentSpec &argument)
{
    // An argument without candidates still yields the word "none", because the scripts find a kind
    // by its position and a gap would shift the ones after it. Words ends there too, as an
    // ArgumentSpec has no word list to offer.
    switch (argument.completion) {
    case Completion::Nothing:
    case Completion::Words:
        break;
    case Completion::AnyFile:
        return "file";
    case Completion::SetupFile:
        return "setup-file";
    case Completion::Port:
        return "port";
    case Completion::Keyword:
        return QByteArray("keyword:") + argument.name;
    }
    return "none";
}

QByteArray argumentKinds(const CommandSpec &command)
{
    // Word n belongs to positional argument n: a port followed by repeated setup files gives "port
    // setup-file...". A command without arguments gives an empty string, which both scripts read
    // as an empty list.
    QByteArrayList kinds;
    for (const ArgumentSpec &argument : command.arguments)
        kinds << argumentKind(argument) + (argument.repeats ? "..." : "");
    return joined(kinds);
}

// ---- bash -----------------------------------------------------------------------------

QByteArray bashCall(Completion completion, const char *words)
{
    // The result is one bash statement, placed in a case branch that returns right after it. ":"
    // does nothing and so leaves the reply empty, which is how an option with a free value offers
    // no candidates. Words needs a non-null `words`.
    switch (completion) {
    case Completion::Nothing:
    case Completion::Keyword:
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

// Gives a case pattern such as "-o | --output". The script uses it twice, once to complete the
// option's value and once to step over that value when counting arguments.
QByteArray bashOptionNames(const OptionSpec &option)
{
    QByteArray names;
    if (option.shortName)
        names += QByteArray("-") + option.shortName + " | ";
    return names + "--" + option.longName;
}

} // namespace

QByteArray bashCompletion()
{
    // A raw literal ends at the first parenthesis followed by a double quote, so script text must
    // not contain that pair; where it stands here it closes the literal and is no part of the
    // script. As an example of the port code, "simulated:3,ki" keeps what stands before its last
    // comma and becomes "simulated:3,kind=comli"; the trim then removes "simulated:", since
    // Readline replaces only "3,ki". Cutting at the last comma keeps settings typed earlier.
    QByteArray script
        = R"(# bash completion for kestrova-setup-cli                     -*- shell-script -*-
# SPDX-License-Identifier: GPL-3.0-or-later
# Made by "kestrova-setup-cli --bash-completion" from the table its --help comes from.

# Readline replaces only what follows the word's last ":" or "=" (both end words for it
# unless COMP_WORDBREAKS says otherwise), while the replies are whole words: each loses
# what stands before that.
_kestrova_setup_cli_trim()
{
    local breaks=${COMP_WORDBREAKS//[^=:]/}
    [[ -n $breaks && $cur == *[$breaks]* ]] || return 0
    local before=${cur%"${cur##*[$breaks]}"}
    local i
    for i in "${!COMPREPLY[@]}"; do
        COMPREPLY[i]=${COMPREPLY[i]#"$before"}
    done
}

_kestrova_setup_cli_ports()
{
    local ports=()
    if [[ $cur == )"
        + QByteArray(devices::SimulatedPortPrefix) + R"(*,* ]]; then
        # A simulated unit's settings, after its name and a comma.
        local setting
        for setting in )"
        + joined(simulatedSettings()) + R"(; do
            ports+=("${cur%,*},$setting")
        done
    else
        ports=()"
        + joined(LocalPorts) + ' ' + devices::SimulatedPortPrefix + R"()
        local device
        # Stable names first; then adapters without one. Nothing is opened.
        for device in )"
        + joined(DeviceGlobs) + R"(; do
            [[ -e $device ]] && ports+=("$device")
        done
        # The numbered simulated units once their name is begun.
        if [[ $cur == )"
        + QByteArray(devices::SimulatedPortPrefix) + R"(:* ]]; then
            ports+=()"
        + joined(numberedSimulatedUnits()) + R"()
        fi
    fi
    COMPREPLY+=($(compgen -W '"${ports[@]}"' -- "$cur"))
    # A port on another machine: the scheme, then the host and port as typed.
    local scheme
    for scheme in )"
        + joined(RemoteSchemes) + R"(; do
        if [[ $scheme == "$cur"* ]]; then
            COMPREPLY+=("$scheme")
            compopt -o nospace
        fi
    done
    _kestrova_setup_cli_trim
}

_kestrova_setup_cli_files()
{
    # Setup files, and folders to reach them.
    _filedir )"
        + setup::SetupFileSuffix + R"(
}

_kestrova_setup_cli()
{
    local cur prev words cword split
    # ":" and "=" stay inside words: PORT is simulated:3 or rfc2217://..., and an option's
    # value may follow it after "=".
    _init_completion -s -n : || return

)";
    const QByteArray commands = joined(commandNames());
    // Word 0 is the program, so word 1 is the command's place and the general --help and --version
    // are offered only there. After "help" one command name is completed, at word 2, and the
    // return keeps later words from reaching the code for ordinary commands.
    script += "    if ((cword == 1)); then\n        COMPREPLY=($(compgen -W \"" + commands
        + " help --help --version\" -- \"$cur\"))\n        return\n    fi\n\n"
          "    local command=${words[1]}\n"
          "    if [[ $command == help ]]; then\n"
          "        ((cword == 2)) && COMPREPLY=($(compgen -W \""
        + commands + "\" -- \"$cur\"))\n        return\n    fi\n\n";

    // Option values, by the option before the word, or before the "=" in it.
    QByteArray valueCases;
    QByteArrayList valueNames;
    // One pass fills both the branches that complete a value and the list of patterns that the
    // argument count below skips, so the two cannot differ in which options take a value.
    for (const OptionSpec *option : valueOptions()) {
        valueCases += "        " + bashOptionNames(*option) + ")\n            "
            + bashCall(option->completion, option->words) + "\n            return\n"
            + "            ;;\n";
        valueNames << bashOptionNames(*option);
    }
    // _init_completion -s splits "--output=fi" into prev "--output" and cur "fi", so both ways of
    // giving a value meet in this case. It must come before the test of $split: what gets that far
    // with "=" is not an option with a value, and nothing is offered.
    script += "    case $prev in\n" + valueCases + "    esac\n"
        + "    # A value after \"=\" for an option that takes none.\n"
          "    $split && return\n\n";

    // Each command's options and the kinds of its arguments, the last one repeated
    // where it may be.
    script += "    local options kinds\n    case $command in\n";
    // Only long names are offered, though short ones are recognised when typed. --help is appended
    // by hand because the descriptors do not carry it.
    for (const CommandSpec &command : commandTable()) {
        QByteArray optionList;
        for (const OptionSpec &option : command.options)
            optionList += "--" + QByteArray(option.longName) + ' ';
        optionList += "--help";
        script += "        " + QByteArray(command.name) + ") options=\"" + optionList
            + "\" kinds=\"" + argumentKinds(command) + "\" ;;\n";
    }
    // An unknown command ends here, before `options` and `kinds` would be used without a value.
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
    // This branch must stand before "-*", as case takes the first match; otherwise an option's
    // value would count as an argument. With "--output FILE COM1" the extra i++ jumps over FILE
    // and the count is 1. "--output=FILE" is one word, falls to "-*" and skips nothing more.
    script += "            " + valueNames.join(" | ") + ") ((i++)) ;;\n";
    // The count of earlier arguments is the zero-based index into `kinds`. With "port
    // setup-file..." and three arguments typed, index 3 is past the end, but the last kind ends in
    // "..." and so applies again, its dots removed before the case. "none" matches no branch,
    // which leaves the reply empty.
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
    case ${kind%...} in
        port) _kestrova_setup_cli_ports ;;
        setup-file) _kestrova_setup_cli_files ;;
        file) _filedir ;;
        keyword:*) COMPREPLY=($(compgen -W "${kind#keyword:}" -- "$cur")) ;;
    esac
}
complete -F _kestrova_setup_cli kestrova-setup-cli

# ex: filetype=sh
)";
    return script;
}

namespace {

// ---- zsh ------------------------------------------------------------------------------

// Text inside a single-quoted word.
QByteArray zshQuoted(QByteArray text)
{
    // A single-quoted word has no escapes, so the quote is closed, an escaped quote added and the
    // word opened again: "unit's" becomes "unit'\''s".
    return text.replace('\'', "'\\''");
}

// A description inside _arguments' brackets.
QByteArray zshDescription(const char *help)
{
    // The order matters. Backslashes are doubled first, or those added before the brackets would
    // be doubled as well. The shell's quoting comes last, since its backslash is for the shell and
    // must not be escaped for _arguments.
    return zshQuoted(summaryOf(help).replace('\\', "\\\\").replace('[', "\\[").replace(']', "\\]"));
}

// ":MESSAGE:ACTION" of an option's value or an argument.
QByteArray zshAction(
    const char *message, Completion completion, const char *words, const char *name)
{
    // Only the message passes through zshQuoted(), so `words` and `name` must be free of single
    // quotes. A colon in the message would end its field early. `name` is read for Keyword alone,
    // which is why options can pass null.
    QByteArray action;
    switch (completion) {
    case Completion::Nothing:
        // _arguments takes a single blank as "a value belongs here, but there are no matches" and
        // shows just the message. An empty action would not say the same.
        action = " ";
        break;
    case Completion::AnyFile:
        action = "_files";
        break;
    case Completion::SetupFile:
        action = "_kestrova_setup_cli_files";
        break;
    case Completion::Port:
        action = "_kestrova_setup_cli_ports";
        break;
    case Completion::Words:
        action = QByteArray("(") + words + ')';
        break;
    case Completion::Keyword:
        action = QByteArray("(") + name + ')';
        break;
    }
    return ':' + zshQuoted(message) + ':' + action;
}

QByteArray zshOption(const OptionSpec &option)
{
    // An option -o, --output with a FILE value gives '(-o
    // --output)'{-o+,--output=}'[...]:FILE:_files'. The quotes are closed around the braces so
    // that zsh expands them into two specs with the same description and value.
    const QByteArray description = '[' + zshDescription(option.help) + ']';
    const QByteArray value = option.valueName
        ? zshAction(option.valueName, option.completion, option.words, nullptr)
        : QByteArray();
    const bool many = option.times == OptionSpec::Times::Many;
    // "-o+" and "--output=": the value in the same word or the next, as the parser takes
    // it.
    const QByteArray longForm = QByteArray("--") + option.longName + (option.valueName ? "=" : "");
    // With one spelling there is no other to exclude. _arguments offers an option once by default,
    // and "*" lifts that.
    if (!option.shortName)
        return '\'' + QByteArray(many ? "*" : "") + longForm + description + value + '\'';
    const QByteArray shortForm = QByteArray("-") + option.shortName + (option.valueName ? "+" : "");
    // The list in parentheses removes both spellings once either is on the line. Options given
    // many times get "*" in its place, so they stay on offer.
    const QByteArray exclusive = many
        ? QByteArray("*")
        : "(-" + QByteArray(option.shortName) + " --" + option.longName + ")";
    return '\'' + exclusive + "'{" + shortForm + ',' + longForm + "}'" + description + value + '\'';
}

QByteArray zshArguments(const CommandSpec &command)
{
    // "(- *)" takes the other options and the arguments off the offer once help has been asked
    // for.
    QByteArrayList specs { "'(- *)'{-h,--help}'[Shows this help]'" };
    for (const OptionSpec &option : command.options)
        specs << zshOption(option);
    int position = 0;
    for (const ArgumentSpec &argument : command.arguments) {
        ++position;
        // Positions count from 1 after the command. A required PORT in first place gives
        // '1:PORT:...', an optional second argument '2::NAME:...' with a doubled colon, and a
        // repeated one '*:FILE:...', which covers the remaining words and so has to be last.
        const QByteArray where = argument.repeats
            ? QByteArray("*")
            : QByteArray::number(position) + (argument.optional ? ":" : "");
        specs << '\'' + where
                + zshAction(argument.name, argument.completion, nullptr, argument.name) + '\'';
    }
    // `ret` belongs to the zsh function this text is inserted into; setting it to 0 reports that
    // matches were added.
    return "          _arguments -s -S \\\n            " + specs.join(" \\\n            ")
        + " && ret=0\n";
}

// ---- fish -----------------------------------------------------------------------------

QByteArray fishQuoted(const QByteArray &text)
{
    return '\'' + QByteArray(text).replace('\\', "\\\\").replace('\'', "\\'") + '\'';
}

// -x means that a value is required and files are not offered; -r -F requires one and does offer
// files, against the script's general -f. The fallback " -x" still matters for a free value:
// without it fish would take the option for a switch.
QByteArray fishValue(Completion completion, const char *words)
{
    switch (completion) {
    case Completion::Nothing:
    case Completion::Keyword:
        break;
    case Completion::AnyFile:
        return " -r -F";
    case Completion::SetupFile:
        return QByteArray(" -x -k -a '(__fish_complete_suffix .") + setup::SetupFileSuffix + ")'";
    case Completion::Port:
        return " -x -a '(__kestrova_setup_cli_ports)'";
    case Completion::Words:
        return " -x -a " + fishQuoted(words);
    }
    return " -x";
}

} // namespace

QByteArray zshCompletion()
{
    // compset moves everything up to the last comma out of the word being matched, so plain
    // settings suffice here, where bash needs whole words. The (N) qualifier makes a glob without
    // matches vanish instead of being an error. join() puts it after each glob but the last, and
    // the literal that follows supplies the last one.
    QByteArray script = R"(#compdef kestrova-setup-cli
# SPDX-License-Identifier: GPL-3.0-or-later
# zsh completion for kestrova-setup-cli
# Made by "kestrova-setup-cli --zsh-completion" from the table its --help comes from.

_kestrova_setup_cli_ports()
{
  local -a expl ports
  if [[ $PREFIX == )"
        + QByteArray(devices::SimulatedPortPrefix) + R"(*,* ]]; then
    # A simulated unit's settings, after its name and a comma.
    compset -P '*,'
    _wanted settings expl 'simulated unit setting' compadd -- )"
        + joined(simulatedSettings()) + R"(
    return
  fi
  ports=()"
        + joined(LocalPorts) + ' ' + devices::SimulatedPortPrefix + ' '
        + joined(numberedSimulatedUnits()) + R"()
  # Stable names first; then adapters without one. Nothing is opened.
  ports+=()"
        + QByteArray(DeviceGlobs.join("(N) ")) + R"((N))
  _wanted ports expl port compadd -a ports
  # A port on another machine: the scheme, then the host and port as typed.
  _wanted schemes expl 'remote port' compadd -S '' -- )"
        + joined(RemoteSchemes) + R"(
}

_kestrova_setup_cli_files()
{
  # Setup files, and folders to reach them.
  _files -g '*.)"
        + setup::SetupFileSuffix + R"((-.)'
}

_kestrova-setup-cli()
{
  local curcontext=$curcontext state line ret=1
  local -a commands
  commands=(
)";
    // _describe splits an entry at its first colon, so a command's name must not contain one.
    // Brackets need no escaping here, as they do in an _arguments description.
    for (const CommandSpec &command : commandTable())
        script += "    '" + QByteArray(command.name) + ':' + zshQuoted(summaryOf(command.summary))
            + "'\n";
    // The "->" actions only set `state`, which the case then handles. '*::argument' narrows
    // `words` to what follows the global options, so $words[1] is the command and the positions of
    // each command's arguments start after it.
    script += R"(    'help:Shows the help of a command'
  )
  _arguments -C \
    '(- *)'{-h,--help}'[Shows the help]' \
    '(- *)'{-v,--version}'[Shows the version]' \
    '1:command:->command' \
    '*::argument:->argument' && ret=0
  case $state in
    command)
      _describe -t commands command commands && ret=0
      ;;
    argument)
      curcontext=${curcontext%:*:*}:kestrova-setup-cli-$words[1]:
      case $words[1] in
)";
    for (const CommandSpec &command : commandTable())
        script += "        " + QByteArray(command.name) + ")\n" + zshArguments(command)
            + "          ;;\n";
    script += "        help)\n          _arguments '1:command:(" + joined(commandNames())
        + ")' && ret=0\n          ;;\n";
    // `ret` starts at 1 and so tells zsh that nothing matched unless some branch cleared it. The
    // closing call is needed because zsh loads the file on first use: without it, that first
    // completion would define the functions and offer nothing.
    script += R"(      esac
      ;;
  esac
  return ret
}

_kestrova-setup-cli "$@"
)";
    return script;
}

QByteArray fishCompletion()
{
    // The literal before the settings ends in "$unit,", which serves the first one, and replace()
    // puts the same before each further one: "kind=comli firmware=3.0" becomes "$unit,kind=comli
    // $unit,firmware=3.0". This relies on settings being separated by single blanks and holding
    // none.
    QByteArray script = R"(# fish completion for kestrova-setup-cli
# SPDX-License-Identifier: GPL-3.0-or-later
# Made by "kestrova-setup-cli --fish-completion" from the table its --help comes from.

function __kestrova_setup_cli_ports
    set -l word (commandline -ct)
    if string match -q -- ')"
        + QByteArray(devices::SimulatedPortPrefix) + R"(*,*' $word
        # A simulated unit's settings, after its name and a comma.
        set -l unit (string replace -r -- ',[^,]*$' '' $word)
        printf '%s\n' $unit,)"
        + QByteArray(joined(simulatedSettings())).replace(' ', " $unit,") + R"(
        return
    end
    printf '%s\n' )"
        + joined(LocalPorts) + ' ' + devices::SimulatedPortPrefix + ' '
        + joined(numberedSimulatedUnits()) + ' ' + joined(RemoteSchemes) + R"(
    # Stable names first; then adapters without one. Nothing is opened.
    for device in )"
        + joined(DeviceGlobs) + R"(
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
)";
    // Gives the script function the same kind lists as bash, chosen by $words[2], since $words[1]
    // is the program. A command without arguments leaves `kinds` empty, so no position matches.
    for (const CommandSpec &command : commandTable()) {
        script += "        case " + QByteArray(command.name) + "\n            set kinds "
            + argumentKinds(command) + "\n";
    }
    script += "        case '*'\n            return 1\n    end\n";
    QByteArrayList valueNames;
    // Here the two spellings are separate words, because `contains` compares whole words where
    // bash matches a pattern.
    for (const OptionSpec *option : valueOptions()) {
        if (option->shortName)
            valueNames << QByteArray("-") + option->shortName;
        valueNames << QByteArray("--") + option->longName;
    }
    // `skip` marks the next word as an option's value. If it is still 1 after the loop, the cursor
    // stands on such a value, and returning 1 keeps argument candidates out of the option's own.
    // Fish lists start at 1, hence the added 1: with "port setup-file..." and one argument typed,
    // $kinds[2] is chosen. "--output=FILE" equals no listed name and is passed over as an option.
    script += R"(    set -l arguments 0
    set -l skip 0
    for word in $words[3..-1]
        if test $skip = 1
            set skip 0
        else if contains -- $word )"
        + joined(valueNames) + R"(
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
)";
    // __fish_use_subcommand holds until a command has been typed, so these names disappear after
    // the first one.
    for (const CommandSpec &command : commandTable()) {
        script += "complete -c kestrova-setup-cli -n __fish_use_subcommand -a "
            + QByteArray(command.name) + " -d " + fishQuoted(summaryOf(command.summary)) + '\n';
    }
    script += "complete -c kestrova-setup-cli -n __fish_use_subcommand -a help -d 'Shows the "
              "help of a command'\n";
    // The count of 2 stands for the program and "help" already typed, so one command name is
    // offered and none after it.
    script += "complete -c kestrova-setup-cli -n '__kestrova_setup_cli_command_is help; and "
              "test (count (commandline -opc)) -eq 2' -a "
        + fishQuoted(joined(commandNames())) + '\n';

    for (const CommandSpec &command : commandTable()) {
        const QByteArray condition
            = " -n '__kestrova_setup_cli_command_is " + QByteArray(command.name) + "'";
        script += '\n';
        script += "complete -c kestrova-setup-cli" + condition
            + " -s h -l help -d 'Shows this help'\n";
        for (const OptionSpec &option : command.options) {
            script += "complete -c kestrova-setup-cli" + condition;
            if (option.shortName)
                script += QByteArray(" -s ") + option.shortName;
            script += QByteArray(" -l ") + option.longName;
            // Only an option with a value gets -x or -r; a switch must go without, or fish would
            // treat the word after it as its value.
            if (option.valueName)
                script += fishValue(option.completion, option.words);
            script += " -d " + fishQuoted(summaryOf(option.help)) + '\n';
        }
        // One rule for each kind is enough, since the script function works out the position at
        // the cursor itself; a command with two file arguments would otherwise get the same rule
        // twice. Keywords carry their name in the kind and so remain separate.
        QByteArrayList kindsSeen;
        for (const ArgumentSpec &argument : command.arguments) {
            const QByteArray kind = argumentKind(argument);
            if (kind == "none" || kindsSeen.contains(kind))
                continue;
            kindsSeen << kind;
            // The kind test alone would hold for any command that has this kind at the cursor, so
            // the command's name is tested too and one command's rule does not act for another.
            const QByteArray at = " -n '__kestrova_setup_cli_command_is " + QByteArray(command.name)
                + "; and __kestrova_setup_cli_argument_is " + kind + "'";
            // The kinds here come without "...", which the script function strips before
            // comparing. "file" needs -F because files are turned off for the whole program, and
            // the last branch is left with the keywords, offered by the argument's name.
            if (kind == "port")
                script += "complete -c kestrova-setup-cli" + at
                    + " -a '(__kestrova_setup_cli_ports)'\n";
            else if (kind == "setup-file")
                script += "complete -c kestrova-setup-cli" + at
                    + " -k -a '(__fish_complete_suffix ." + setup::SetupFileSuffix + ")'\n";
            else if (kind == "file")
                script += "complete -c kestrova-setup-cli" + at + " -F\n";
            else
                script += "complete -c kestrova-setup-cli" + at + " -a " + argument.name + '\n';
        }
    }
    return script;
}

} // namespace cli
