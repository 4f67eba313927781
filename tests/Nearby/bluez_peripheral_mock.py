'''A Bluetooth daemon for the Nearby adapter tests, as a python-dbusmock template.

One adapter (/org/bluez/hci0) with the GATT and advertising managers. Like the daemon, it reads
a registered application or advertisement back from its client before it answers, and calls the
client from the connection that owns the daemon's name. Control methods (org.mirvanta.TestBluez
on the root object) let a test act as a phone: read, write, subscribe, collect notifications,
unsubscribe, release the advertisement and switch the power; and act on the daemon: unplug the
adapter and plug it in again. The client can be given as the template parameter "client".
Results go back as JSON texts.
'''

import json
import os

import dbus
from dbusmock import mockobject
from dbusmock.templates import bluez5

BUS_NAME = 'org.bluez'
MAIN_OBJ = '/'
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

HCI = '/org/bluez/hci0'
ADAPTER = 'org.bluez.Adapter1'
GATT = 'org.bluez.GattManager1'
ADV = 'org.bluez.LEAdvertisingManager1'
CTL = 'org.mirvanta.TestBluez'
CHR = 'org.bluez.GattCharacteristic1'
OM = 'org.freedesktop.DBus.ObjectManager'
PROPS = 'org.freedesktop.DBus.Properties'

state = {'client': None, 'fail': {}, 'app': None, 'adv': None, 'calls': [], 'notify': {}, 'bus': None}


def plain(v):
    if isinstance(v, (dbus.Array, list)):
        if getattr(v, 'signature', None) == 'y':
            return bytes(int(b) for b in v).hex()
        return [plain(x) for x in v]
    if isinstance(v, (dbus.Dictionary, dict)):
        return {str(k): plain(x) for k, x in v.items()}
    if isinstance(v, dbus.Boolean):
        return bool(v)
    if isinstance(v, (dbus.Byte, dbus.Int16, dbus.UInt16, dbus.Int32, dbus.UInt32, dbus.Int64, dbus.UInt64)):
        return int(v)
    return str(v)


def client(path):
    # The daemon's own connection, as the client expects its calls from the name's owner.
    return state['bus'].get_object(state['client'], path, introspect=False)


def refuse_if_asked(method):
    if method in state['fail']:
        raise dbus.exceptions.DBusException('refused for the test', name=state['fail'].pop(method))


def error_of(call):
    try:
        return {'value': call()}
    except dbus.exceptions.DBusException as e:
        return {'error': e.get_dbus_name()}


def register_application(self, path, options):
    state['calls'].append('RegisterApplication ' + str(path))
    refuse_if_asked('RegisterApplication')
    objects = client(path).GetManagedObjects(dbus_interface=OM, timeout=5)
    state['app'] = {'path': str(path), 'options': plain(options), 'objects': plain(objects)}


def unregister_application(self, path):
    state['calls'].append('UnregisterApplication ' + str(path))


def register_advertisement(self, path, options):
    state['calls'].append('RegisterAdvertisement ' + str(path))
    refuse_if_asked('RegisterAdvertisement')
    props = client(path).GetAll('org.bluez.LEAdvertisement1', dbus_interface=PROPS, timeout=5)
    state['adv'] = {'path': str(path), 'options': plain(options), 'props': plain(props)}


def unregister_advertisement(self, path):
    state['calls'].append('UnregisterAdvertisement ' + str(path))


def set_client(self, name):
    state['client'] = str(name)


def set_powered(self, on):
    adapter = mockobject.objects[HCI]
    adapter.props[ADAPTER]['Powered'] = dbus.Boolean(on, variant_level=1)
    adapter.EmitSignal(PROPS, 'PropertiesChanged', 'sa{sv}as',
                       [ADAPTER, {'Powered': dbus.Boolean(on, variant_level=1)}, dbus.Array([], signature='s')])


def add_adapter(mock):
    mock.AddObject(HCI, ADAPTER, {
        'Address': dbus.String('00:01:02:03:04:05', variant_level=1),
        'Powered': dbus.Boolean(True, variant_level=1),
        'Name': dbus.String('mirvanta-test', variant_level=1),
    }, [])
    adapter = mockobject.objects[HCI]
    adapter.AddMethods(GATT, [
        ('RegisterApplication', 'oa{sv}', '', register_application),
        ('UnregisterApplication', 'o', '', unregister_application),
    ])
    adapter.AddMethods(ADV, [
        ('RegisterAdvertisement', 'oa{sv}', '', register_advertisement),
        ('UnregisterAdvertisement', 'o', '', unregister_advertisement),
    ])


def unplug_adapter(self):
    self.object_manager_emit_removed(HCI)
    self.RemoveObject(HCI)
    state['app'] = None
    state['adv'] = None


def plug_adapter(self):
    add_adapter(self)
    self.object_manager_emit_added(HCI)


def fail_next(self, method, error):
    state['fail'][str(method)] = str(error)


def get_state(self):
    return json.dumps({'app': state['app'], 'adv': state['adv'], 'calls': state['calls']})


def options(device, **more):
    opts = {'device': dbus.ObjectPath(device), 'mtu': dbus.UInt16(185), 'link': 'LE'}
    opts.update(more)
    return dbus.Dictionary(opts, signature='sv')


def read(self, path, offset, device):
    return json.dumps(error_of(lambda: bytes(int(b) for b in client(path).ReadValue(
        options(device, offset=dbus.UInt16(offset)), dbus_interface=CHR, timeout=5)).hex()))


def write(self, path, value, offset, device):
    return json.dumps(error_of(lambda: client(path).WriteValue(
        dbus.Array(value, signature='y'), options(device, offset=dbus.UInt16(offset), type='command'),
        dbus_interface=CHR, timeout=5)))


def subscribe(self, path, device, mtu):
    def acquire():
        fd, got = client(path).AcquireNotify(options(device, mtu=dbus.UInt16(mtu)), dbus_interface=CHR, timeout=5)
        raw = fd.take()
        os.set_blocking(raw, False)
        state['notify'][str(device)] = raw
        return int(got)
    return json.dumps(error_of(acquire))


def notifications(self, device):
    out = []
    fd = state['notify'].get(str(device))
    while fd is not None:
        try:
            packet = os.read(fd, 65536)
        except BlockingIOError:
            break
        if not packet:
            break
        out.append(packet.hex())
    return json.dumps(out)


def unsubscribe(self, device):
    fd = state['notify'].pop(str(device), None)
    if fd is not None:
        os.close(fd)


def release_advertisement(self):
    client(state['adv']['path']).Release(dbus_interface='org.bluez.LEAdvertisement1', timeout=5)


def load(mock, parameters):
    bluez5.load(mock, parameters)
    state['bus'] = mock.bus_name.get_bus()
    state['client'] = (parameters or {}).get('client')
    add_adapter(mock)
    mock.AddMethods(CTL, [
        ('SetClient', 's', '', set_client),
        ('SetPowered', 'b', '', set_powered),
        ('FailNext', 'ss', '', fail_next),
        ('State', '', 's', get_state),
        ('Read', 'oqs', 's', read),
        ('Write', 'oayqs', 's', write),
        ('Subscribe', 'osq', 's', subscribe),
        ('Notifications', 's', 's', notifications),
        ('Unsubscribe', 's', '', unsubscribe),
        ('ReleaseAdvertisement', '', '', release_advertisement),
        ('UnplugAdapter', '', '', unplug_adapter),
        ('PlugAdapter', '', '', plug_adapter),
    ])
