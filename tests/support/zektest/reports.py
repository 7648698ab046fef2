"""Pieces of zek's reports that many tests expect."""

import re

ENOENT = b'Os { code: 2, kind: NotFound, message: "No such file or directory" }'
FATAL_HEADER = re.compile(rb"^\n[^\n]*\bmain\b[^\n]*\bsrc/main:\d+:\d+:\n")


def fatal_message_line(stderr):
    """The message line of a fatal-stop report, after checking its frame."""
    assert FATAL_HEADER.match(stderr), stderr
    lines = stderr.split(b"\n")
    assert len(lines) == 5 and lines[4] == b"" and lines[3], stderr  # hint line, then the end
    return lines[2]


def error_report(message):
    """The exit report of an error that is a message (ASCII text): one line,
    the message quoted."""
    text = message.encode() if isinstance(message, str) else message
    return b'Error: "' + text.replace(b"\\", b"\\\\").replace(b'"', b'\\"') + b'"\n'
