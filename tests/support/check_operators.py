import re,subprocess,sys,zlib
def streams(pdf):
    d=open(pdf,'rb').read()
    for m in re.finditer(rb'stream\r?\n(.*?)endstream', d, re.S):
        b=m.group(1)
        try: yield zlib.decompress(b)
        except Exception: yield b
paint={b'S',b's',b'f',b'F',b'f*',b'B',b'B*',b'b',b'b*',b'n'}
build={b'm',b'l',b'c',b'v',b'y',b're',b'h'}
state={b'RG',b'rg',b'w',b'd',b'J',b'j',b'M',b'q',b'Q',b'cm',b'gs',b'Tf',b'BT',b'k',b'K',b'g',b'G',b'Do'}
bad=0
for pdf in sys.argv[1:]:
    for s in streams(pdf):
        if b'BT' not in s and b' m\n' not in s and b're\n' not in s: continue
        toks=re.findall(rb'\((?:\\.|[^\\)])*\)|<[0-9A-Fa-f]*>|\[[^\]]*\]|/?[^\s\[\]()<>/]+', s)
        open_=False;clip=False
        for t in toks:
            if t in build: open_=True
            elif t in (b'W',b'W*'): clip=True
            elif t in paint:
                if not open_: bad+=1; print(pdf,'paint without path',t.decode()) if bad<10 else None
                open_=False;clip=False
            elif t in state:
                if open_: bad+=1; print(pdf,'state inside path',t.decode()) if bad<10 else None
print('problems',bad)
