#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Types command lines into bash, zsh and fish, each with the completion that the package
installs where that shell looks for it, and checks what each offers.

bash and zsh run interactively on a pseudo-terminal, as a user's shell does: bash through
readline (its list of matches, read from the screen, is what replaces the word), zsh
through its completion system (every match it adds is written down as it would be
inserted). fish answers `complete -C`. Each offer is compared as the whole word it puts on
the line, so a reply that readline would paste after the word's "simulated:" again is seen.

    usage: completion.py SHARE BIN
SHARE is the package's usr/share, BIN the folder of its kestrova-setup-cli (whose help
names the commands and options that must be offered).
"""

import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import fcntl
import termios

PROGRAM = "kestrova-setup-cli"
TIMEOUT = 20
# What ends a word for readline, as bash sets it; bash-completion leaves it so.
WORD_BREAKS = set(" \t\n\"'><=;|&(:")


class Terminal:
    """An interactive shell on a pseudo-terminal, wide enough that no line wraps. Keys are
    typed only once the shell shows its prompt again: typed earlier, the terminal would
    echo them itself."""

    prompt = "<P>"

    def __init__(self, argv, env, cwd):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            os.execvpe(argv[0], argv, env)
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 2000, 0, 0))
        self.serial = 0
        self.pending = ""

    def write(self, text):
        os.write(self.fd, text.encode())

    def read_until(self, marker):
        """What the shell wrote up to and including marker; the rest is kept."""
        deadline = time.monotonic() + TIMEOUT
        while marker not in self.pending:
            ready, _, _ = select.select([self.fd], [], [], max(0, deadline - time.monotonic()))
            if not ready:
                raise TimeoutError(f"no {marker!r} from the shell; it wrote "
                                   f"{self.pending[-2000:]!r}")
            self.pending += os.read(self.fd, 65536).decode(errors="replace")
        end = self.pending.index(marker) + len(marker)
        output, self.pending = self.pending[:end], self.pending[end:]
        return output

    def sync(self, before=""):
        """Types `before` (keys, no Enter), clears the line and runs a command whose output
        only the shell can have written (the echo of what was typed differs); returns what
        the shell wrote, once it shows its prompt again."""
        self.serial += 1
        self.write(f"{before}\x15print_mark EN''D{self.serial}\n")
        output = self.read_until(f"\nEND{self.serial}\r\n")
        self.read_until(self.prompt)
        return output

    def close(self):
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        os.close(self.fd)


def whole_word(line, shown):
    """The word on the line once readline has put `shown` in place of its own word."""
    current = line.split(" ")[-1]
    start = max((i + 1 for i, c in enumerate(current) if c in WORD_BREAKS), default=0)
    return current[:start] + shown


class Bash:
    name = "bash"

    def __init__(self, share, env, cwd, scratch):
        inputrc = os.path.join(scratch, "inputrc")
        with open(inputrc, "w") as f:
            # One match a line, never a question or a pager.
            f.write("set completion-display-width 0\nset completion-query-items 0\n"
                    "set page-completions off\nset enable-bracketed-paste off\n"
                    "set bell-style none\n")
        env = dict(env, INPUTRC=inputrc, XDG_DATA_DIRS=share, PS1="<P>",
                   BASH_COMPLETION_USER_DIR=os.path.join(scratch, "nothing"))
        self.terminal = Terminal(["bash", "--norc", "--noprofile", "-i"], env, cwd)
        # bash-completion loads a command's completion by its name when first needed,
        # from XDG_DATA_DIRS as from /usr/share.
        self.terminal.write("source /usr/share/bash-completion/bash_completion\n"
                            "print_mark() { echo \"$@\"; }\n")
        self.terminal.sync()

    def offered(self, line):
        # M-? lists the matches without changing the line.
        output = self.terminal.sync(line + "\x1b?")
        after = output[output.find(line) + len(line):]
        if not after.startswith("\r\n"):
            return []
        listing = after[2:after.find("<P>")]
        return [whole_word(line, shown) for shown in listing.split("\r\n") if shown]

    def close(self):
        self.terminal.close()


class Zsh:
    name = "zsh"

    def __init__(self, share, env, cwd, scratch):
        self.capture = os.path.join(scratch, "zsh-matches")
        env = dict(env, CAPTURE=self.capture)
        self.terminal = Terminal(["zsh", "-f", "-i"], env, cwd)
        vendor = os.path.join(share, "zsh", "vendor-completions")
        # Each match that completion adds is also written down with what it would insert
        # before it; calls that only test or fill arrays are passed through.
        setup = rf"""PS1='<P>'
fpath=({vendor} $fpath)
autoload -Uz compinit && compinit -u -D
unsetopt AUTO_LIST AUTO_MENU LIST_BEEP BEEP
print_mark() {{ print -r -- "$@"; }}
compadd() {{
  if (( ${{@[(I)-[OAD]*]}} )); then builtin compadd "$@"; return; fi
  local -a __hits __apre __hpre __ipre
  zparseopts -E P:=__apre p:=__hpre i:=__ipre
  builtin compadd -O __hits "$@"
  local hit
  for hit in $__hits; do
    print -r -- "$IPREFIX${{__ipre[2]}}${{__apre[2]}}${{__hpre[2]}}$hit" >>$CAPTURE
  done
  builtin compadd "$@"
}}
complete_and_say() {{ zle complete-word; zle -M '<DO''NE>'; }}
zle -N complete_and_say
bindkey '^I' complete_and_say
"""
        for command in setup.splitlines():
            self.terminal.write(command + "\n")
        self.terminal.sync()

    def offered(self, line):
        open(self.capture, "w").close()
        # The Tab key's widget says when completion is over, so that no key is typed
        # while it runs.
        self.terminal.write(line + "\t")
        self.terminal.read_until("<DONE>")
        self.terminal.sync()
        with open(self.capture) as f:
            return list(dict.fromkeys(f.read().split("\n")[:-1]))

    def close(self):
        self.terminal.close()


class Fish:
    name = "fish"

    def __init__(self, share, env, cwd, scratch):
        self.env = dict(env, XDG_DATA_DIRS=share)
        self.cwd = cwd

    def offered_all(self, lines):
        # fish loads a command's completion when the command is on PATH, from
        # XDG_DATA_DIRS/fish/vendor_completions.d as from /usr/share.
        script = 'for line in $argv; complete -C $line; echo "\x1e"; end'
        result = subprocess.run(["fish", "-c", script, "--"] + lines, env=self.env,
                                cwd=self.cwd, capture_output=True, text=True, timeout=TIMEOUT)
        if result.returncode != 0 or result.stderr:
            raise RuntimeError(f"fish failed: {result.stderr}")
        blocks = result.stdout.split("\x1e\n")[:-1]
        return [[row.split("\t")[0] for row in block.splitlines()] for block in blocks]

    def close(self):
        pass


def help_of(program, *arguments):
    return subprocess.run([program, *arguments, "--help"], capture_output=True, text=True,
                          check=True).stdout


def main():
    share, bindir = sys.argv[1:3]
    program = os.path.join(bindir, PROGRAM)
    for shell in ("bash", "zsh", "fish"):
        if not shutil.which(shell):
            print(f"missing shell: {shell} ('bash tools/bootstrap.sh test' installs it)",
                  file=sys.stderr)
            return 1

    # The commands as the help lists them: a command's line begins with two blanks.
    general = help_of(program)
    listing = general.split("Commands:\n", 1)[1].split("\n\n", 1)[0]
    commands = re.findall(r"^  ([a-z]+)", listing, re.M)
    kinds = ["comli", "modbus", "hf"]
    simulated = [f"simulated:{n}" for n in range(1, 9)]
    line = PROGRAM + " "

    # (what is typed, what must be offered, whether nothing else may be), for every shell
    cases = [
        (line, commands + ["help"], False),
        (line + "help ", commands, True),
        (line + "read simulated:", simulated, True),
        (line + "read rfc2217:", ["rfc2217://"], True),
        (line + "read rfc2217s:", ["rfc2217s://"], True),
        (line + "read --kind=", [f"--kind={k}" for k in kinds], True),
        (line + "read --kind ", kinds, True),
        (line + "read --kind=mo", ["--kind=modbus"], True),
        (line + "read --timeout ", ["0", "10", "30", "60", "120"], True),
        (line + "read simulated:3,kind=mo", ["simulated:3,kind=modbus"], True),
        (line + "read simulated:3,", ["simulated:3,kind=hf", "simulated:3,firmware=2.2"], False),
        (line + "fleet unit.eep --port=simulated:", [f"--port={s}" for s in simulated], True),
        (line + "fleet unit.eep --port sim", ["simulated"], False),
        (line + "register ", ["show"], True),
        (line + "register --port simulated:", simulated, True),
        (line + "show ", ["unit.eep"], False),
        (line + "program simulated:2 ", ["unit.eep"], False),
        (line + "read simulated -o ", ["unit.eep"], False),
    ]
    for command in commands:
        options = re.findall(r"^  (?:-[a-z], )?(--[a-z-]+)", help_of(program, command), re.M)
        cases.append((f"{line}{command} --", options, False))

    failures = 0
    with tempfile.TemporaryDirectory() as scratch:
        cwd = os.path.join(scratch, "work")
        home = os.path.join(scratch, "home")
        for folder in (cwd, home, os.path.join(cwd, "setups")):
            os.makedirs(folder)
        for name in ("unit.eep", "notes.txt"):
            open(os.path.join(cwd, name), "w").close()
        env = {"HOME": home, "TERM": "dumb", "LC_ALL": "C.UTF-8",
               "PATH": bindir + ":/usr/bin:/bin", "XDG_CONFIG_HOME": os.path.join(home, "config"),
               "XDG_DATA_HOME": os.path.join(home, "data")}
        for kind in (Bash, Zsh, Fish):
            shell = kind(share, env, cwd, scratch)
            try:
                lines = [typed for typed, _, _ in cases]
                answers = (shell.offered_all(lines) if isinstance(shell, Fish)
                           else [shell.offered(typed) for typed in lines])
            finally:
                shell.close()
            for (typed, wanted, only), offered in zip(cases, answers):
                missing = [w for w in wanted if w not in offered]
                extra = [o for o in offered if o not in wanted] if only else []
                if missing or extra:
                    failures += 1
                    print(f"FAIL: {shell.name}: '{typed}' offers {offered}; "
                          f"missing {missing}, not wanted {extra}", file=sys.stderr)
            print(f"{shell.name}: {len(cases)} command lines completed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
