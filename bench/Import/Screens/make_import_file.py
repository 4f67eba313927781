#!/usr/bin/python3
# The database of the import benchmark, made at bench time with pykeepass: 10,000 entries in 20
# groups under the lightest key derivation the reader accepts (AES-KDF, 1 round), password
# "bench", written to the path given as argument. Prints the size in bytes of the decrypted XML
# payload as the saved file holds it (read back and serialized without pretty printing).
import base64, copy, sys, uuid
from construct import Container
from lxml import etree
from pykeepass import PyKeePass, create_database

AESKDF = bytes.fromhex('C9D9F39A628A4460BF740D08C18A4FEA')
path = sys.argv[1]
count = int(sys.argv[2]) if len(sys.argv) > 2 else 10000

kp = create_database(path, password='bench')
d = kp.kdbx.header.value.dynamic_header.kdf_parameters.data.dict
for k in ('I', 'M', 'P', 'V'):
    del d[k]
d['$UUID'].value = AESKDF
d['R'] = Container(type=0x05, key='R', value=1, next_byte=0)
del kp.kdbx.header['data']

groups = [kp.add_group(kp.root_group, 'Group %d' % g) for g in range(20)]
proto = kp.add_entry(groups[0], 'Entry 0', 'user0@example.com', 'password-0', url='https://site0.example.com/login',
                     notes='Notes for entry 0')
pel = proto._element
for i in range(1, count):
    e = copy.deepcopy(pel)
    e.find('UUID').text = base64.b64encode(uuid.uuid4().bytes).decode()
    for s in e.findall('String'):
        k = s.find('Key').text
        v = s.find('Value')
        if k == 'Title': v.text = 'Entry %d' % i
        elif k == 'UserName': v.text = 'user%d@example.com' % i
        elif k == 'Password': v.text = 'password-%d-%s' % (i, uuid.uuid4().hex[:12])
        elif k == 'URL': v.text = 'https://site%d.example.com/login' % i
        elif k == 'Notes': v.text = 'Notes for entry %d' % i
    groups[i % 20]._element.append(e)
kp.save()

back = PyKeePass(path, password='bench')
print(len(etree.tostring(back.tree, encoding='utf-8', xml_declaration=True, standalone=True)))
