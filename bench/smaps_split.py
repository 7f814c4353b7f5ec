#!/usr/bin/env python3
# Where the memory of a few processes goes, by kind of mapping: each
# library's text, its read-only and relocated data and its writable data;
# the brk heap; anonymous mappings (malloc arenas, WebKit's own heaps, JIT
# code); shared memory and memfd (window pixels shared with the X server);
# fonts. For each kind its PSS summed over the processes and the pages "as if
# alone" (private pages plus each shared page counted once), then each
# process's largest kinds. Libraries under 2 MB alone are summed in one row.
#
#   bench/smaps_split.py PID...
import re, sys, collections
def klass(name, perms):
    if not name: return 'anon ' + ('rwx(JIT)' if 'x' in perms else perms)
    if name == '[heap]': return '[heap] (brk)'
    if name.startswith('[stack'): return '[stack]'
    if name.startswith('['): return name
    if '/dev/dri' in name or 'drm' in name: return 'gpu ' + name
    if name.startswith('/memfd:') or '(deleted)' in name: return 'memfd/deleted ' + name.split(' ')[0][:40]
    if re.search(r'\.(ttf|otf|ttc|pfb)', name): return 'fonts'
    if name.startswith('/SYSV') or name.startswith('/dev/shm'): return 'shm'
    lib = name.rsplit('/', 1)[-1]
    lib = re.sub(r'\.so[.0-9]*$', '.so', lib)
    return 'file ' + lib + (' text' if 'x' in perms else ' data' if 'w' in perms else ' ro')
tot = collections.Counter(); alone_priv = collections.Counter(); shared = {}
pids = sys.argv[1:]
per_pid = {}
for pid in pids:
    cur = None; key = None
    pp = collections.Counter()
    for line in open(f'/proc/{pid}/smaps'):
        m = re.match(r'^([0-9a-f]+)-([0-9a-f]+) (\S+) ([0-9a-f]+) (\S+) (\d+)\s*(.*)$', line)
        if m:
            perms, off, dev, ino, name = m.group(3), m.group(4), m.group(5), m.group(6), m.group(7).strip()
            cur = klass(name, perms)
            key = (dev, ino, off) if ino != '0' else (pid, m.group(1))
            continue
        f = re.match(r'^(Pss|Private_Clean|Private_Dirty|Shared_Clean|Shared_Dirty):\s+(\d+)', line)
        if not f: continue
        k, v = f.group(1), int(f.group(2))
        if k == 'Pss': tot[cur] += v; pp[cur] += v
        elif k.startswith('Private'): alone_priv[cur] += v
        else:
            d = shared.setdefault(key, [cur, {}]); d[1][pid] = d[1].get(pid, 0) + v
    per_pid[pid] = pp
alone = collections.Counter(alone_priv)
for key, (cur, d) in shared.items(): alone[cur] += max(d.values())
# group small file entries
groups = collections.Counter(); galone = collections.Counter()
for c in set(tot) | set(alone):
    g = c
    if c.startswith('file ') and alone[c] < 2048: g = 'file (others < 2 MB each)'
    groups[g] += tot[c]; galone[g] += alone[c]
print(f"{'class':52s} {'pss MB':>8s} {'alone MB':>9s}")
for g, v in sorted(galone.items(), key=lambda x: -x[1]):
    if v < 512: continue
    print(f"{g[:52]:52s} {groups[g]/1024:8.1f} {v/1024:9.1f}")
print(f"{'TOTAL':52s} {sum(tot.values())/1024:8.1f} {sum(alone.values())/1024:9.1f}")
for pid, pp in per_pid.items():
    name = open(f'/proc/{pid}/comm').read().strip()
    top = ', '.join(f"{k[:30]} {v/1024:.1f}" for k, v in pp.most_common(6))
    print(f"  {pid} {name}: pss {sum(pp.values())/1024:.1f} MB: {top}")
