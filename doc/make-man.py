#!/usr/bin/env python3
# Makes doc/veldo.1 from the README's reference (from "## Starting it" to
# "## Tests and benchmarks"): run it after changing those sections.
import os, re, sys
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
src=open(os.path.join(ROOT, 'README.md')).read()
start=src.index("## Starting it")
end=src.index("## Tests and benchmarks")
md=src[start:end]
def esc(t):
    t=t.replace('\\','\\e')
    t=t.replace('-', '\\-') if False else t
    return t
def inline(t):
    t=esc(t)
    t=re.sub(r'`([^`]*)`', lambda m: '\\fB'+m.group(1)+'\\fR', t)
    t=re.sub(r'\*\*([^*]*)\*\*', lambda m: '\\fB'+m.group(1)+'\\fR', t)
    return t
out=[]
def emit(line):
    if line.startswith('.') or line.startswith("'"):
        line='\\&'+line
    out.append(line)
lines=md.split('\n')
i=0
para=[]
def flush():
    global para
    if para:
        for l in para: emit(inline(l))
        para=[]
header=None
while i<len(lines):
    l=lines[i]
    if l.startswith('## '):
        flush(); out.append('.SH '+inline(l[3:]).upper() if all(ord(c)<128 for c in l[3:]) else '.SH '+inline(l[3:])); i+=1; continue
    if l.startswith('```'):
        flush(); out.append('.PP'); out.append('.nf'); i+=1
        while not lines[i].startswith('```'):
            emit(esc(lines[i])); i+=1
        out.append('.fi'); i+=1; continue
    if l.startswith('|'):
        flush()
        rows=[]
        while i<len(lines) and lines[i].startswith('|'):
            cells=[c.strip() for c in lines[i].strip().strip('|').split('|')]
            rows.append(cells); i+=1
        head=rows[0]; body=[r for r in rows[2:]]
        for r in body:
            out.append('.TP')
            out.append('.B '+esc(r[0]).replace('`','') if not r[0].startswith('`') else '.B '+esc(r[0].strip('`')))
            if len(r)==2:
                emit(inline(r[1]))
            else:
                if r[2]=='the same':
                    emit(inline(r[1]) + (' (both views)' if head[1].startswith('One-path') else ''))
                else:
                    emit(inline(head[1])+': '+inline(r[1])+'.')
                    out.append('.br')
                    emit(inline(head[2])+': '+inline(r[2])+'.')
        out.append('.PP')
        continue
    if l.startswith('- '):
        flush()
        item=[l[2:]]; i+=1
        while i<len(lines) and lines[i].startswith('  ') :
            item.append(lines[i].strip()); i+=1
        out.append('.IP \\(bu 2')
        for t in item: emit(inline(t))
        continue
    if l.strip()=='':
        flush()
        if out and out[-1] not in ('.PP',) and not out[-1].startswith('.SH'): out.append('.PP')
        i+=1; continue
    para.append(l); i+=1
flush()
hdr=r'''.\" The reference of VELDO; kept in step with the README's reference.
.TH VELDO 1 "2026" "VELDO 3.91" "User Commands"
.SH NAME
veldo \- full-screen file utility with a PC-98 MS-DOS text screen
.SH SYNOPSIS
.B veldo
[\fB\-\-mount\fR \fIX\fB:=\fIPATH\fR]... [\fB\-\-cd\-file\fR \fIFILE\fR] [\fB/A\fR | \fB/?\fR] [\fISOURCE\fR [\fIDESTINATION\fR]]
.SH DESCRIPTION
VELDO is a full-screen file utility with the look and behaviour of an MS-DOS
program on the NEC PC-9801: an 80x25 Japanese text screen that lists one
directory, lets you mark entries and runs one operation over them (delete,
attribute and date change; copy or move into a second directory; whole
subtrees on request). It runs in any Linux terminal of at least 80x24 that
shows UTF-8.
'''
body='\n'.join(out)
body=re.sub(r'(\.PP\n)+', '.PP\n', body)
body=re.sub(r'\.PP\n\.SH', '.SH', body)
body=re.sub(r'\.PP\n\.TP', '.TP', body)
body=re.sub(r'\.PP\n\.IP', '.IP', body)
tail='''.SH ENVIRONMENT
.TP
.B VELDO_CD_FILE
as \\fB\\-\\-cd\\-file\\fR.
.TP
.B COMSPEC, SHELL
the command processor of SHIFT+f10 and SHIFT+f6.
.SH SEE ALSO
.BR mtools (1),
.BR mkfs.fat (8),
.BR fsck.fat (8)
'''
body=body.replace('.IP \\(bu 2\nThe full reference is below and in \\fBman veldo\\fR (\\fBdoc/veldo.1\\fR).\n','')
open(os.path.join(ROOT, 'doc', 'veldo.1'), 'w').write(hdr+body+'\n'+tail)
