#!/usr/bin/python3
# Makes the small KDBX 4 databases of the import reader's tests with pykeepass (python3-pykeepass),
# by editing the header of a new database before saving it. Run from this folder:
#     /usr/bin/python3 make_fixtures.py
# Every file opens with the password below in keepassxc-cli too (see README.md).
import os

from construct import Container
from pykeepass import create_database

PASSWORD = 'correct horse Δ'
ARGON2D = b'\xef\x63\x6d\xdf\x8c\x29\x44\x4b\x91\xf7\xa9\xa4\x03\xe3\x0a\x0c'
ARGON2ID = b'\x9e\x29\x8b\x19\x56\xdb\x47\x73\xb2\x3d\xfc\x3e\xc6\xf0\xa1\xe6'
AESKDF = b'\xc9\xd9\xf3\x9a\x62\x8a\x44\x60\xbf\x74\x0d\x08\xc1\x8a\x4f\xea'


def fill(kp):
    root = kp.root_group
    mail = kp.add_group(root, '  Mail  ')
    work = kp.add_group(mail, 'Work')
    kp.add_entry(root, 'Root site', 'root-user', 'root pass', url='https://www.example.com/login')
    e = kp.add_entry(mail, 'Webmail', 'alice@example.org', 'old-secret', url='mail.example.org',
                     notes='line one\nline two 秘密')
    e.save_history()
    e.password = 'older-secret'
    e.save_history()
    e.password = ' new secret with spaces '
    kp.add_entry(work, '秘密 ✓', 'bob', 'p\u00e4ss"<&>', url='https://intranet.example.net:8443/x')
    kp.add_entry(work, 'Empty password', 'carol', '')


def make(path, kdf, cipher, compression, version=0x13, rounds=1000):
    kp = create_database(path, password=PASSWORD)
    fill(kp)
    h = kp.kdbx.header.value.dynamic_header
    h.cipher_id.data = cipher
    # ChaCha20 takes a 12-byte nonce where AES takes a 16-byte IV.
    h.encryption_iv.data = os.urandom(12 if cipher == 'chacha20' else 16)
    h.compression_flags.data.compression = compression
    d = h.kdf_parameters.data.dict
    if kdf == 'aeskdf':
        for k in ('I', 'M', 'P', 'V'):
            del d[k]
        d['$UUID'].value = AESKDF
        d['R'] = Container(type=0x05, key='R', value=rounds, next_byte=0)
    else:
        d['$UUID'].value = ARGON2ID if kdf == 'argon2id' else ARGON2D
        d['I'].value = 2
        d['M'].value = 1024 * 1024
        d['P'].value = 2
        d['V'].value = version
    # The header is kept as raw bytes after parsing; drop them so the edited fields are written.
    del kp.kdbx.header['data']
    kp.save()


make('kdbx4-argon2id-chacha20-gzip.kdbx', 'argon2id', 'chacha20', True)
make('kdbx4-argon2d-aes-plain.kdbx', 'argon2d', 'aes256', False)
make('kdbx4-aeskdf-aes-gzip.kdbx', 'aeskdf', 'aes256', True)
make('kdbx4-argon2d-v10-chacha20-plain.kdbx', 'argon2d', 'chacha20', False, version=0x10)
