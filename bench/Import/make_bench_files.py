#!/usr/bin/python3
# The benchmark databases, made at bench time with pykeepass into the folder given as argument:
# two files whose cost is the key derivation (Argon2d 64 MiB x 10 passes, 2 lanes; AES-KDF
# 1,000,000 rounds) and one of 10,000 entries in 20 groups with a cheap AES-KDF (1,000 rounds).
# Password of all three: "bench".
import copy, os, sys, uuid, base64
from construct import Container
from pykeepass import create_database
AESKDF = bytes.fromhex('C9D9F39A628A4460BF740D08C18A4FEA')
ARGON2D = bytes.fromhex('EF636DDF8C29444B91F7A9A403E30A0C')
out = sys.argv[1]

def base(path, kdf, **kw):
    kp = create_database(path, password='bench')
    h = kp.kdbx.header.value.dynamic_header
    d = h.kdf_parameters.data.dict
    if kdf == 'aeskdf':
        for k in ('I', 'M', 'P', 'V'):
            del d[k]
        d['$UUID'].value = AESKDF
        d['R'] = Container(type=0x05, key='R', value=kw['rounds'], next_byte=0)
    else:
        d['$UUID'].value = ARGON2D
        d['M'].value = kw['mem']; d['I'].value = kw['it']; d['P'].value = kw['par']
    del kp.kdbx.header['data']
    return kp

kp = base(os.path.join(out, 'argon2d-64mib.kdbx'), 'argon2d', mem=64 << 20, it=10, par=2)
kp.add_entry(kp.root_group, 'one', 'user', 'pw')
kp.save()
kp = base(os.path.join(out, 'aeskdf-1m.kdbx'), 'aeskdf', rounds=1_000_000)
kp.add_entry(kp.root_group, 'one', 'user', 'pw')
kp.save()
kp = base(os.path.join(out, 'entries-10k.kdbx'), 'aeskdf', rounds=1000)
groups = [kp.add_group(kp.root_group, 'Group %d' % g) for g in range(20)]
proto = kp.add_entry(groups[0], 'proto', 'user', 'pw', url='https://example.com', notes='n')
pel = proto._element
for i in range(1, 10000):
    e = copy.deepcopy(pel)
    e.find('UUID').text = base64.b64encode(uuid.uuid4().bytes).decode()
    for s in e.findall('String'):
        k = s.find('Key').text
        v = s.find('Value')
        if k == 'Title': v.text = 'Entry %d' % i
        elif k == 'UserName': v.text = 'user%d@example.com' % i
        elif k == 'Password': v.text = 'password-%d-%s' % (i, uuid.uuid4().hex[:12])
        elif k == 'URL': v.text = 'https://site%d.example.com/login' % (i % 997)
        elif k == 'Notes': v.text = 'Notes for entry %d' % i
    groups[i % 20]._element.append(e)
kp.save()
