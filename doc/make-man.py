#!/usr/bin/env python3
# Makes doc/veldo.1 from the README's reference (from "## Starting it" to
# "## Tests and benchmarks"): run it after changing those sections.
#
# Our own small converter, not a general one: the README uses a few
# constructs only (paragraphs, bullet lists nested by two spaces, fenced
# code, the key tables, `code` and **bold**), and each is turned into the
# man macros that keep it: nested lists stay nested (.RS/.IP/.RE), tables
# become tagged paragraphs whose tags the reference test looks for. The
# README's sections become subsections of DESCRIPTION; the exit status
# list of "Starting it" becomes EXIT STATUS; OPTIONS, ENVIRONMENT, FILES,
# EXAMPLES and SEE ALSO are written here.
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def esc(t):
    """Text escaped for groff: backslashes, and a line start that is a macro."""
    return t.replace('\\', '\\e')


def code(t):
    """A code span: bold, its hyphens real minus signs (options copy as typed)."""
    return '\\fB' + esc(t).replace('-', '\\-') + '\\fR'


def inline(t):
    parts = re.split(r'(`[^`]*`)', t)
    out = []
    for p in parts:
        if p.startswith('`') and p.endswith('`') and len(p) >= 2:
            out.append(code(p[1:-1]))
        else:
            p = esc(p)
            p = re.sub(r'\*\*([^*]*)\*\*', lambda m: '\\fB' + m.group(1) + '\\fR', p)
            out.append(p)
    return ''.join(out)


class Writer:
    def __init__(self):
        self.out = []

    def line(self, text):
        if text.startswith('.') or text.startswith("'"):
            text = '\\&' + text
        self.out.append(text)

    def macro(self, m):
        self.out.append(m)


def indent_of(l):
    return len(l) - len(l.lstrip(' '))


def convert(md, w, skip_bullet=None, taken=None):
    """md: README lines. A top-level bullet starting with skip_bullet goes
    into taken (its nested lines) instead of the output."""
    lines = md.split('\n')
    i = 0
    para = []
    depth = 0  # nesting of the list being written (0: none)

    def flush():
        nonlocal para
        for l in para:
            w.line(inline(l))
        para = []

    def close_lists(to):
        nonlocal depth
        while depth > to:
            if depth > 1:
                w.macro('.RE')
            depth -= 1

    while i < len(lines):
        l = lines[i]
        if l.startswith('## '):
            flush(); close_lists(0)
            w.macro('.SS "' + l[3:].strip().replace('"', '') + '"')
            i += 1
            continue
        if l.startswith('### '):
            flush(); close_lists(0)
            w.macro('.PP')
            w.macro('.B "' + l[4:].strip().replace('"', '') + '"')
            w.macro('.PP')
            i += 1
            continue
        if l.startswith('```'):
            flush(); close_lists(0)
            w.macro('.PP')
            w.macro('.nf')
            w.macro('.RS 4')
            i += 1
            while not lines[i].startswith('```'):
                w.line(esc(lines[i]).replace('-', '\\-'))
                i += 1
            w.macro('.RE')
            w.macro('.fi')
            w.macro('.PP')
            i += 1
            continue
        if l.startswith('|'):
            flush(); close_lists(0)
            rows = []
            while i < len(lines) and lines[i].startswith('|'):
                rows.append([c.strip() for c in lines[i].strip().strip('|').split('|')])
                i += 1
            head, body = rows[0], rows[2:]
            for r in body:
                w.macro('.TP')
                w.macro('.B ' + esc(r[0].strip('`')))
                if len(r) == 2:
                    w.line(inline(r[1]))
                elif r[2] == 'the same':
                    w.line(inline(r[1]) + (' (both views)' if head[1].startswith('One-path') else ''))
                else:
                    w.line(inline(head[1]) + ': ' + inline(r[1]) + '.')
                    w.macro('.br')
                    w.line(inline(head[2]) + ': ' + inline(r[2]) + '.')
            w.macro('.PP')
            continue
        stripped = l.lstrip(' ')
        if stripped.startswith('- '):
            flush()
            level = indent_of(l) // 2 + 1
            item = [stripped[2:]]
            i += 1
            while i < len(lines) and lines[i].strip() and indent_of(lines[i]) >= 2 * level \
                    and not lines[i].lstrip(' ').startswith('- '):
                item.append(lines[i].strip())
                i += 1
            if level == 1 and skip_bullet and item[0].startswith(skip_bullet):
                close_lists(0)
                # Its nested items, as a list of their own.
                nested = []
                while i < len(lines) and lines[i].strip() and indent_of(lines[i]) >= 2:
                    nested.append(lines[i][2:])
                    i += 1
                taken.append('\n'.join(nested))
                continue
            close_lists(level)
            while depth < level:
                depth += 1
                if depth > 1:
                    w.macro('.RS 2')
            w.macro('.IP \\(bu 2' if level == 1 else '.IP \\(en 2')
            for t in item:
                w.line(inline(t))
            continue
        if l.strip() == '':
            flush(); close_lists(0)
            w.macro('.PP')
            i += 1
            continue
        if depth:
            close_lists(0)
            w.macro('.PP')
        para.append(l.strip())
        i += 1
    flush()
    close_lists(0)


def tidy(text):
    text = re.sub(r'(\.PP\n)+', '.PP\n', text)
    for m in ('.SH', '.SS', '.TP', '.IP', '.RS'):
        text = text.replace('.PP\n' + m, m)
    text = re.sub(r'\.PP\n$', '', text)
    return text


HEADER = r'''.\" The reference of VELDO, made by doc/make-man.py from README.md.
.TH VELDO 1 "2026" "VELDO 3.91" "User Commands"
.SH NAME
veldo \- full-screen file utility with a PC-98 MS-DOS text screen
.SH SYNOPSIS
.B veldo
[\fB\-\-mount\fR \fIX\fB:=\fIPATH\fR]... [\fB\-\-cd\-file\fR \fIFILE\fR] [\fB/A\fR | \fB/?\fR] [\fISOURCE\fR [\fIDESTINATION\fR]]
.br
.B veldo \-\-format
\fIFILE\fR[\fB:\fIKIND\fR]
.br
.B veldo \-\-serve
[\fB\-\-read\-only\fR] [\fB\-\-background\fR] \fIIMAGE\fR[\fB@\fIN\fR] \fIDIR\fR
.SH DESCRIPTION
VELDO is a full-screen file utility with the look and behaviour of an MS-DOS
program on the NEC PC-9801: an 80x25 Japanese text screen that lists one
directory, lets you mark entries and runs one operation over them (delete,
attribute and date change; copy or move into a second directory; whole
subtrees on request), on host directories and on FAT12, FAT16 and FAT32
volumes in disk images (raw, HDI, FDI, NHD, D88, NFD, DIM, fixed VHD; PC-98 and
PC/AT partitioned disks).
It runs in any Linux terminal of at least 80x24 that shows UTF-8.
'''

OPTIONS = r'''.SH OPTIONS
The platform's options come before the program's own.
.TP
\fB\-\-mount\fR \fIX\fB:=\fIDIR\fR
Drive \fIX\fR: is the host directory \fIDIR\fR.
.TP
\fB\-\-mount\fR \fIX\fB:=\fIIMAGE\fR[\fB@\fIN\fR]
Drive \fIX\fR: is the FAT volume in a disk image: the first FAT partition,
or partition \fIN\fR of a PC-98 or PC/AT hard-disk image (PC/AT: primaries
1-4, logical partitions from 5; see \fBDrives\fR above).
.TP
\fB\-\-cd\-file\fR \fIFILE\fR
On quitting, write the host path of the directory listed last into
\fIFILE\fR (see \fBLeaving in the directory you looked at\fR above).
.TP
\fB\-\-format\fR \fIFILE\fR[\fB:\fIKIND\fR]
Make a blank formatted floppy image and exit. \fIKIND\fR is \fB2HD\fR
(1.25 MB, the default), \fB1.44M\fR, \fB720K\fR or \fB640K\fR; a \fB.fdi\fR,
\fB.hdi\fR or \fB.d88\fR file gets that container. An existing file is never
replaced.
.TP
\fB\-\-serve\fR [\fB\-\-read\-only\fR] [\fB\-\-background\fR] \fIIMAGE\fR[\fB@\fIN\fR] \fIDIR\fR
Serve the image's FAT volume at the directory \fIDIR\fR through FUSE until
\fBfusermount3 \-u\fR \fIDIR\fR or Ctrl+C (see \fBImages as folders (FUSE)\fR
above).
.TP
.B /A
Include system files in the list.
.TP
.B /?
Print the usage and exit.
.TP
.B \-\-help
Print the platform's options, the key map and the commands of both views,
and exit.
.TP
.B \-\-version
Print the banner and exit.
.TP
\fISOURCE\fR [\fIDESTINATION\fR]
The directory listed, in one-path mode; with a destination, in two-path
mode. DOS paths (\fBA:\eHOME\eANN\fR) or host paths (\fB~/src\fR,
\fB./docs\fR, \fB/mnt/usb\fR).
'''

ENVIRONMENT = r'''.SH ENVIRONMENT
.TP
.B VELDO_CD_FILE
As \fB\-\-cd\-file\fR.
.TP
.B COMSPEC
The command processor of SHIFT+f10 and SHIFT+f6 (a host path in it is taken
as a DOS path); without it the user's
.BR SHELL ,
else \fB/bin/sh\fR.
.TP
.B HOME
Where \fB~\fR in a host path leads.
.TP
.B TERM
The terminal VELDO draws on (its keys and the kitty keyboard protocol are
asked of the terminal itself).
.TP
.BR XDG_RUNTIME_DIR ", " TMPDIR
Where a command run from the view finds the image drives served for it
(else \fB/tmp\fR).
'''

FILES = r'''.SH FILES
.TP
.I /dev/tty
The terminal the view is drawn on and keys are read from when standard
output or input is redirected.
.TP
.I share/bash\-completion/completions/veldo
The bash completion (under the installation prefix).
.TP
.B user.DOSATTRIB
The extended attribute that keeps the hidden, system and archive bits of
host files (the form Samba and Wine read).
'''

EXAMPLES = r'''.SH EXAMPLES
List the current directory (delete, attributes):
.PP
.nf
.RS 4
veldo
.RE
.fi
.PP
Copy or move from a source tree into a USB stick:
.PP
.nf
.RS 4
veldo ~/src /mnt/usb
.RE
.fi
.PP
Copy files into a PC-98 hard-disk image as drive B:, its second partition:
.PP
.nf
.RS 4
veldo \-\-mount B:=disk.hdi@2 . B:\e
.RE
.fi
.PP
Make a blank 2HD floppy in a D88 file, and serve it at a directory:
.PP
.nf
.RS 4
veldo \-\-format floppy.d88:2HD
veldo \-\-serve floppy.d88 ~/mnt
.RE
.fi
.PP
Check an image VELDO wrote with a second tool:
.PP
.nf
.RS 4
fsck.fat \-n disk.img; mdir \-i disk.img ::/
.RE
.fi
'''

SEE_ALSO = r'''.SH SEE ALSO
.BR mtools (1),
.BR mkfs.fat (8),
.BR fsck.fat (8),
.BR mc (1),
.BR fusermount3 (1)
'''


def main():
    src = open(os.path.join(ROOT, 'README.md'), encoding='utf-8').read()
    md = src[src.index("## Starting it"):src.index("## Tests and benchmarks")]
    w = Writer()
    exit_status = []
    convert(md, w, skip_bullet='Exit status:', taken=exit_status)
    body = '\n'.join(w.out)
    # The README's pointer to this page.
    body = re.sub(r'\.IP \\\(bu 2\nThe full reference is below and in .*\n', '', body)
    status = Writer()
    if exit_status:
        convert(exit_status[0], status)
    text = HEADER + tidy(body + '\n') + OPTIONS + '.SH "EXIT STATUS"\n' + tidy('\n'.join(status.out) + '\n') \
        + ENVIRONMENT + FILES + EXAMPLES + SEE_ALSO
    text = tidy(text)
    if not exit_status:
        sys.exit('make-man.py: no "Exit status:" list in "Starting it"')
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, 'doc', 'veldo.1')
    if target.startswith('-'):
        sys.exit('usage: make-man.py [OUTPUT]   (writes doc/veldo.1 by default)')
    open(target, 'w', encoding='utf-8').write(text)


if __name__ == '__main__':
    main()
