#!/usr/bin/python3
# Seeds of the import fuzz targets. Run from this folder: /usr/bin/python3 make_corpus.py
# KDBX 4 files come from pykeepass; the KDBX 3.1 file and the block streams are built here with
# hashlib and pycryptodomex. Every KDBX file opens with the password "pw" and cheap AES-KDF.
import gzip, hashlib, hmac, os, struct, zlib

from construct import Container
from Cryptodome.Cipher import AES
from pykeepass import create_database

AESKDF = bytes.fromhex('C9D9F39A628A4460BF740D08C18A4FEA')
AES_CIPHER = bytes.fromhex('31C1F2E6BF714350BE5805216AFC5AFF')
XML = ('<?xml version="1.0" encoding="utf-8"?><KeePassFile><Meta><HeaderHash>{hh}</HeaderHash></Meta><Root>'
       '<Group><Name>Root</Name><Entry><String><Key>Title</Key><Value>T</Value></String>'
       '<String><Key>Password</Key><Value Protected="True">{pv}</Value></String><History><Entry>'
       '<String><Key>Password</Key><Value Protected="True">{pv}</Value></String></Entry></History></Entry>'
       '<Group><Name>Sub</Name><Entry><String><Key>UserName</Key><Value>u</Value></String></Entry></Group>'
       '</Group></Root></KeePassFile>')


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data)


def kdbx4(path, cipher, compression):
    kp = create_database(path, password='pw')
    kp.add_entry(kp.add_group(kp.root_group, 'G'), 'title', 'user', 'secret', url='https://example.com')
    h = kp.kdbx.header.value.dynamic_header
    h.cipher_id.data = cipher
    h.encryption_iv.data = os.urandom(12 if cipher == 'chacha20' else 16)
    h.compression_flags.data.compression = compression
    d = h.kdf_parameters.data.dict
    for k in ('I', 'M', 'P', 'V'):
        del d[k]
    d['$UUID'].value = AESKDF
    d['R'] = Container(type=0x05, key='R', value=100, next_byte=0)
    del kp.kdbx.header['data']
    kp.save()
    return open(path, 'rb').read()


def field3(i, data):
    return struct.pack('<BH', i, len(data)) + data


def hashed_blocks(payload):
    return (struct.pack('<I', 0) + hashlib.sha256(payload).digest() + struct.pack('<I', len(payload)) + payload +
            struct.pack('<I', 1) + b'\0' * 32 + struct.pack('<I', 0))


def kdbx3(compress):
    seed, tseed, iv, psk, start = b'm' * 32, b's' * 32, b'i' * 16, b'p' * 32, b'b' * 32
    header = struct.pack('<III', 0x9AA2D903, 0xB54BFB67, 0x00030001)
    header += field3(2, AES_CIPHER) + field3(3, struct.pack('<I', 1 if compress else 0)) + field3(4, seed)
    header += field3(5, tseed) + field3(6, struct.pack('<Q', 100)) + field3(7, iv) + field3(8, psk)
    header += field3(9, start) + field3(10, struct.pack('<I', 2)) + field3(0, b'\r\n\r\n')
    from Cryptodome.Cipher import Salsa20
    ks = Salsa20.new(key=hashlib.sha256(psk).digest(), nonce=bytes.fromhex('E830094B97205D2A'))
    import base64
    pv1 = base64.b64encode(ks.encrypt(b'secret')).decode()
    xml = XML.format(hh=base64.b64encode(hashlib.sha256(header).digest()).decode(), pv=pv1).encode()
    payload = gzip.compress(xml) if compress else xml
    key = hashlib.sha256(hashlib.sha256(b'pw').digest()).digest()
    c = AES.new(tseed, AES.MODE_ECB)
    for _ in range(100):
        key = c.encrypt(key)
    master = hashlib.sha256(seed + hashlib.sha256(key).digest()).digest()
    plain = start + hashed_blocks(payload)
    pad = 16 - len(plain) % 16
    return header + AES.new(master, AES.MODE_CBC, iv).encrypt(plain + bytes([pad]) * pad), xml


def blocks_and_csv(xml):
    """The block stream target's inputs (mode, where to damage, block size, content: the target
    seals them itself) and CSV exports of every source the import reads, in their own columns."""
    for name, mode, at, size, content in (
            ('hashed-gzip', 0, 0, 2, gzip.compress(xml, mtime=0)), ('hmac-zlib', 1, 0, 3, zlib.compress(xml)),
            ('hmac-plain', 1, 0, 0, xml[:60]), ('hmac-no-end', 3, 0, 1, xml[:40]),
            ('hashed-flipped', 4, 50, 2, gzip.compress(xml, mtime=0)), ('hmac-cut', 9, 100, 1, zlib.compress(xml))):
        write('corpus/blocks/' + name, struct.pack('<BHB', mode, at, size) + content)
    csv = {
        'chrome.csv': b'name,url,username,password,note\r\nex,https://ex.com/,a,"p,""w",\r\n'
                      b',https://www.b.org/login,b@x,"multi\r\nline",n\r\n',
        'firefox.csv': b'"url","username","password","httpRealm","formActionOrigin","guid","timeCreated",'
                       b'"timeLastUsed","timePasswordChanged"\n"https://a","u","p\nq",,"https://a",'
                       b'"{0b1c}","1700000000000","1700000000000","1700000000000"\n"https://www.c.net:8443/x","","",\n',
        'safari.csv': b'\xef\xbb\xbfTitle,URL,Username,Password,Notes,OTPAuth\n'
                      b'caf\xc3\xa9 (u),https://caf\xc3\xa9.example/,u,pw,"note ""q""",otpauth://totp/x\n\n',
        '1password.csv': b'Title,Url,Username,Password,OTPAuth,Favorite,Archived,Tags,Notes\r'
                         b'"Bank","bank.example","me","\xe5\xaf\x86\xe7\xa2\xbc",,false,false,"a;b","x"\r',
        'generic.csv': b'name,url,username,password\n   \n\t,site,only-three\nn,u,us,pw,extra,more\n"a"b,"c\n',
        'odd.csv': b'h\rx"y,"z"w,\xe2\x80\xa8"open',
        'bad-utf8.csv': b'name,url,username,password\nn,\xff\xfe,u,p\n',
    }
    for name, data in csv.items():
        write('corpus/csv/' + name, data)


a = kdbx4('corpus/file/kdbx4-aes-gzip.kdbx', 'aes256', True)
b = kdbx4('corpus/file/kdbx4-chacha20-plain.kdbx', 'chacha20', False)
v3, xml = kdbx3(True)
write('corpus/file/kdbx31-aes-gzip.kdbx', v3)
write('corpus/file/kdbx31-aes-plain.kdbx', kdbx3(False)[0])
for name, data in (('kdbx4-aes', a), ('kdbx4-chacha', b), ('kdbx31', v3)):
    write('corpus/header/' + name, data[:400])
write('corpus/header/variant-dict', a[a.find(b'$UUID') - 7:][:200])
write('corpus/xml/doc.xml', xml)
write('corpus/xml/bom.xml', b'\xef\xbb\xbf' + xml)
blocks_and_csv(xml)
