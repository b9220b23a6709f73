# Shared by the console's end-to-end scripts: start the console the way the README does,
# collect everything it prints, and check what it printed.

proc fail {text} {
    puts "FAIL: $text"
    exit 1
}

# A TCP port that nobody holds right now on any address (the driver listens on every one), by
# the rule of tests/support/ports.py: below the ephemeral range, so that no outgoing connection
# of a test running beside takes it while the console starts.
proc free_port {} {
    expr {srand([pid] ^ [clock milliseconds])}
    while 1 {
        set port [expr {20000 + int(rand() * 12768)}]
        if {![catch {socket -server {apply {{c a p} {close $c}}} -myaddr 0.0.0.0 $port} s]} {
            close $s
            return $port
        }
    }
}

# Starts scripts/run-console.sh with `args`, everything it prints going to the log file as
# well, and returns the spawn id. `input` is "terminal" (its standard input is a terminal, as
# for an operator who runs the README's command) or "pipe" (a pipe that this script writes).
proc start_console {input root log args} {
    global console_line_end
    set cmd "bash [list $root/scripts/run-console.sh] $args 2>&1 | tee [list $log]"
    if {$input eq "terminal"} {
        spawn bash -c $cmd
        set console_line_end "\r"
    } else {
        set chan [open [list | bash -c $cmd] r+]
        fconfigure $chan -buffering none
        spawn -open $chan
        set console_line_end "\n"
    }
    return $spawn_id
}

# Waits for `pattern` (a glob) in the console's output.
proc console_sees {con pattern {what ""}} {
    if {$what eq ""} { set what $pattern }
    expect {
        -i $con -ex $pattern {}
        -i $con timeout { fail "console did not print: $what" }
        -i $con eof { fail "console ended before printing: $what" }
    }
}

proc console_says {con line} {
    global console_line_end
    send -i $con -- "$line$console_line_end"
}

# Waits until the console has ended.
proc console_ends {con} {
    expect {
        -i $con eof {}
        -i $con timeout { fail "console did not end" }
    }
}

proc read_file {path} {
    set f [open $path r]
    fconfigure $f -translation binary
    set text [read $f]
    close $f
    return $text
}

# No line of the console's output may hold any of `secrets`.
proc check_no_secret {log secrets} {
    set text [read_file $log]
    foreach secret $secrets {
        if {[string first $secret $text] >= 0} { fail "the console printed the password \"$secret\"" }
    }
}
