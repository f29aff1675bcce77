'''A bluetoothd stand-in for the receiver's Bluetooth LE tests

python-dbusmock's bluez5 template, with what a GATT peripheral needs added: adapters made with
AddLeAdapter also offer org.bluez.GattManager1 and org.bluez.LEAdvertisingManager1, which record the
registered application and advertisement (reading them from their owner as bluetoothd does), and the
org.bluez.Mock interface plays the centrals: it writes to the command characteristic with the "device",
"mtu" and "type" options bluetoothd passes, subscribes to the status characteristic (StartNotify for the
first subscriber, StopNotify after the last, as bluetoothd does), and collects the characteristic's value
changes as notifications for every connected central that subscribed, cut to its MTU less 3 bytes.
A status characteristic with NotifyAcquired is instead asked for a socket per subscribing device
(AcquireNotify, as bluetoothd releases that keep one per device do): what is written to it reaches that
device alone, and the socket is closed when the device unsubscribes or leaves.
Each notification is also announced with the Mock signal Notified(device, value).
'''

import json
import os

import dbus
from gi.repository import GLib

from dbusmock import OBJECT_MANAGER_IFACE, mockobject
from dbusmock.templates import bluez5
from dbusmock.templates.bluez5 import *  # noqa: F401,F403 (the Mock methods of bluez5 come along)

BUS_NAME = bluez5.BUS_NAME
MAIN_OBJ = bluez5.MAIN_OBJ
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

MOCK_IFACE = bluez5.BLUEZ_MOCK_IFACE
GATT_MANAGER_IFACE = 'org.bluez.GattManager1'
ADVERTISING_MANAGER_IFACE = 'org.bluez.LEAdvertisingManager1'
SERVICE_IFACE = 'org.bluez.GattService1'
CHARACTERISTIC_IFACE = 'org.bluez.GattCharacteristic1'
ADVERTISEMENT_IFACE = 'org.bluez.LEAdvertisement1'
DEFAULT_MTU = 23


def state():
    return mockobject.objects['/'].le_state


def failure(message, name='org.bluez.Error.Failed'):
    return dbus.exceptions.DBusException(message, name=name)


def load(mock, parameters):
    bluez5.load(mock, parameters)
    mock.le_state = {
        'adapters': {},   # adapter path -> registrations
        'centrals': {},   # device path -> {'subscribed', 'mtu', 'notifications'}
        'notifying': False,
        'refuse': False,  # answer registrations as a bus policy that denies us would
    }
    bus = mock.connection
    bus.add_signal_receiver(value_changed, signal_name='PropertiesChanged',
                            dbus_interface=dbus.PROPERTIES_IFACE, path_keyword='path',
                            sender_keyword='sender', byte_arrays=True)
    bus.add_signal_receiver(name_owner_changed, signal_name='NameOwnerChanged',
                            dbus_interface='org.freedesktop.DBus', path='/org/freedesktop/DBus')


def registrations(adapter_path):
    return state()['adapters'].setdefault(adapter_path, {
        'application': None, 'advertisement': None,
        'applicationRegistrations': 0, 'advertisementRegistrations': 0,
    })


def application():
    for entry in state()['adapters'].values():
        if entry['application']:
            return entry['application']
    return None


# ---- GattManager1 and LEAdvertisingManager1 on adapters ----

@dbus.service.method(GATT_MANAGER_IFACE, in_signature='oa{sv}', out_signature='',
                     sender_keyword='sender', async_callbacks=('ok', 'err'))
def RegisterApplication(adapter, app_path, _options, sender=None, ok=None, err=None):
    if state()['refuse']:
        err(failure('Rejected send message', 'org.freedesktop.DBus.Error.AccessDenied'))
        return
    entry = registrations(adapter.path)
    if entry['application']:
        err(failure('Already Exists', 'org.bluez.Error.AlreadyExists'))
        return

    def answered(objects):
        services = {}
        characteristics = {}
        for path, interfaces in objects.items():
            if SERVICE_IFACE in interfaces:
                services[str(path)] = interfaces[SERVICE_IFACE]
            if CHARACTERISTIC_IFACE in interfaces:
                characteristics[str(path)] = interfaces[CHARACTERISTIC_IFACE]
        if len(services) != 1:
            err(failure('No service in the application'))
            return
        service_path, service = next(iter(services.items()))
        found = {}
        for path, props in characteristics.items():
            if str(props['Service']) != service_path:
                err(failure('Characteristic of an unknown service'))
                return
            found[str(props['UUID']).upper()] = {'path': path, 'flags': [str(f) for f in props['Flags']],
                                                 'acquire': 'NotifyAcquired' in props}
        entry['application'] = {
            'owner': str(sender), 'path': str(app_path), 'service': str(service['UUID']).upper(),
            'primary': bool(service['Primary']), 'characteristics': found,
        }
        entry['applicationRegistrations'] += 1
        ok()

    adapter.connection.call_async(sender, app_path, OBJECT_MANAGER_IFACE, 'GetManagedObjects', '', (),
                                  answered, lambda e: err(failure('Failed to read the application')))


@dbus.service.method(GATT_MANAGER_IFACE, in_signature='o', out_signature='', sender_keyword='sender')
def UnregisterApplication(adapter, app_path, sender=None):
    entry = registrations(adapter.path)
    app = entry['application']
    if not app or app['path'] != str(app_path) or app['owner'] != str(sender):
        raise failure('Does Not Exist', 'org.bluez.Error.DoesNotExist')
    entry['application'] = None
    stop_notifying(False)
    release_sockets()


@dbus.service.method(ADVERTISING_MANAGER_IFACE, in_signature='oa{sv}', out_signature='',
                     sender_keyword='sender', async_callbacks=('ok', 'err'))
def RegisterAdvertisement(adapter, adv_path, _options, sender=None, ok=None, err=None):
    if state()['refuse']:
        err(failure('Rejected send message', 'org.freedesktop.DBus.Error.AccessDenied'))
        return
    entry = registrations(adapter.path)
    if entry['advertisement']:
        err(failure('Already Exists', 'org.bluez.Error.AlreadyExists'))
        return

    def answered(props):
        entry['advertisement'] = {
            'owner': str(sender), 'path': str(adv_path), 'Type': str(props.get('Type', '')),
            'ServiceUUIDs': [str(u).upper() for u in props.get('ServiceUUIDs', [])],
            'LocalName': str(props.get('LocalName', '')),
        }
        entry['advertisementRegistrations'] += 1
        ok()

    adapter.connection.call_async(sender, adv_path, dbus.PROPERTIES_IFACE, 'GetAll', 's',
                                  (ADVERTISEMENT_IFACE,), answered,
                                  lambda e: err(failure('Failed to parse advertisement')))


@dbus.service.method(ADVERTISING_MANAGER_IFACE, in_signature='o', out_signature='', sender_keyword='sender')
def UnregisterAdvertisement(adapter, adv_path, sender=None):
    entry = registrations(adapter.path)
    adv = entry['advertisement']
    if not adv or adv['path'] != str(adv_path) or adv['owner'] != str(sender):
        raise failure('Does Not Exist', 'org.bluez.Error.DoesNotExist')
    entry['advertisement'] = None


def name_owner_changed(name, old_owner, new_owner):
    # bluetoothd drops whatever a client that left the bus had registered.
    if not old_owner or new_owner:
        return
    for entry in state()['adapters'].values():
        if entry['application'] and entry['application']['owner'] == old_owner:
            entry['application'] = None
            stop_notifying(False)
            release_sockets()
        if entry['advertisement'] and entry['advertisement']['owner'] == old_owner:
            entry['advertisement'] = None


# ---- Notifications ----

def value_changed(interface, changed, _invalidated, path=None, sender=None):
    app = application()
    if interface != CHARACTERISTIC_IFACE or not app or sender != app['owner'] or 'Value' not in changed:
        return
    status = [c for c in app['characteristics'].values() if 'notify' in c['flags']]
    if not status or status[0]['path'] != path:
        return
    value = bytes(changed['Value'])
    for device_path, central in state()['centrals'].items():
        if central['subscribed'] and connected(device_path):
            record(device_path, central, value)


def record(device_path, central, value):
    # bluetoothd cuts every notification to what the central's link carries.
    piece = bytes(value)[:max(central['mtu'], DEFAULT_MTU) - 3]
    central['notifications'].append(piece)
    mockobject.objects['/'].EmitSignal(MOCK_IFACE, 'Notified', 'oay',
                                       [dbus.ObjectPath(device_path), dbus.ByteArray(piece)])


def acquired_status():
    app = application()
    status = app and [c for c in app['characteristics'].values() if 'notify' in c['flags']]
    return status[0] if status and status[0]['acquire'] else None


def release_socket(central):
    if central.get('socket') is not None:
        GLib.source_remove(central['watch'])
        os.close(central['socket'])
        central['socket'] = None


def release_sockets():
    for central in state()['centrals'].values():
        release_socket(central)


def socket_readable(fd, _condition, device_path):
    central = state()['centrals'].get(device_path)
    try:
        value = os.read(fd, 512)
    except OSError:
        value = b''
    if not central or central.get('socket') != fd:
        return False
    if not value:
        release_socket(central)
        return False
    if central['subscribed'] and connected(device_path):
        record(device_path, central, value)
    return True


def connected(device_path):
    device = mockobject.objects.get(device_path)
    return bool(device and device.props[bluez5.DEVICE_IFACE]['Connected'])


def call_status(method):
    app = application()
    if not app:
        return
    status = [c for c in app['characteristics'].values() if 'notify' in c['flags']]
    if not status:
        return
    mockobject.objects['/'].connection.call_async(app['owner'], status[0]['path'], CHARACTERISTIC_IFACE,
                                                  method, '', (), lambda *a: None, lambda e: None)


def stop_notifying(tell_application=True):
    if not state()['notifying']:
        return
    state()['notifying'] = False
    if tell_application:
        call_status('StopNotify')


def central_gone(device_path):
    central = state()['centrals'].get(device_path)
    if not central:
        return
    was_subscribed = central['subscribed']
    central['subscribed'] = False
    if central.get('socket') is not None:
        release_socket(central)
        return
    if was_subscribed and not any(c['subscribed'] and c.get('socket') is None
                                  for c in state()['centrals'].values()):
        stop_notifying()


# ---- The Mock interface: adapters and centrals ----

@dbus.service.method(MOCK_IFACE, in_signature='ss', out_signature='s')
def AddLeAdapter(self, device_name, system_name):
    '''An adapter that can be a GATT peripheral and advertise; returns its path.'''
    path = bluez5.AddAdapter(self, device_name, system_name)
    adapter = mockobject.objects[path]
    adapter.methods.setdefault(GATT_MANAGER_IFACE, {}).update({
        'RegisterApplication': ('oa{sv}', '', '', RegisterApplication),
        'UnregisterApplication': ('o', '', '', UnregisterApplication),
    })
    adapter.methods.setdefault(ADVERTISING_MANAGER_IFACE, {}).update({
        'RegisterAdvertisement': ('oa{sv}', '', '', RegisterAdvertisement),
        'UnregisterAdvertisement': ('o', '', '', UnregisterAdvertisement),
    })
    manager_props = {
        GATT_MANAGER_IFACE: dbus.Dictionary({}, signature='sv'),
        ADVERTISING_MANAGER_IFACE: dbus.Dictionary({
            'ActiveInstances': dbus.Byte(0, variant_level=1),
            'SupportedInstances': dbus.Byte(5, variant_level=1),
            'SupportedIncludes': dbus.Array(['tx-power', 'appearance', 'local-name'], signature='s',
                                            variant_level=1),
        }, signature='sv'),
    }
    adapter.props.update(manager_props)
    self.EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesAdded', 'oa{sa{sv}}',
                    [dbus.ObjectPath(path), manager_props])
    return path


@dbus.service.method(MOCK_IFACE, in_signature='sb', out_signature='')
def SetPowered(self, device_name, powered):
    '''Turns an adapter on or off; turning it off drops every link, as the radio going quiet does.'''
    path = '/org/bluez/' + device_name
    adapter = mockobject.objects[path]
    adapter.props[bluez5.ADAPTER_IFACE]['Powered'] = dbus.Boolean(powered, variant_level=1)
    adapter.EmitSignal(dbus.PROPERTIES_IFACE, 'PropertiesChanged', 'sa{sv}as', [
        bluez5.ADAPTER_IFACE, {'Powered': dbus.Boolean(powered, variant_level=1)}, []])
    if not powered:
        for device_path in list(state()['centrals']):
            if device_path.startswith(path + '/') and connected(device_path):
                DisconnectCentral(self, device_path)


@dbus.service.method(MOCK_IFACE, in_signature='b', out_signature='')
def RefuseRegistrations(_self, refuse):
    state()['refuse'] = bool(refuse)


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='s')
def Registrations(_self, device_name):
    '''What the adapter holds, as JSON: application, advertisement and how often each was registered.'''
    entry = dict(registrations('/org/bluez/' + device_name))
    entry['notifying'] = state()['notifying']
    return json.dumps(entry)


@dbus.service.method(MOCK_IFACE, in_signature='ss', out_signature='o')
def ConnectCentral(self, device_name, address):
    '''A central connects over LE; returns its device path.'''
    path = '/org/bluez/' + device_name + '/dev_' + address.replace(':', '_').upper()
    if path not in mockobject.objects:
        bluez5.AddDevice(self, device_name, address, 'Phone ' + address[-5:])
    bluez5.ConnectDevice(self, device_name, address)
    if path in state()['centrals']:
        release_socket(state()['centrals'][path])
    state()['centrals'][path] = {'subscribed': False, 'mtu': DEFAULT_MTU, 'notifications': [],
                                 'socket': None}
    return dbus.ObjectPath(path)


@dbus.service.method(MOCK_IFACE, in_signature='o', out_signature='', async_callbacks=('ok', 'err'))
def Subscribe(_self, device_path, ok=None, err=None):
    '''Answered once the subscription is in place, a notification socket acquired included.'''
    path = str(device_path)
    central = state()['centrals'][path]
    central['subscribed'] = True
    status = acquired_status()
    if status:
        def acquired(fd, _mtu):
            release_socket(central)
            central['socket'] = fd.take()
            central['watch'] = GLib.io_add_watch(central['socket'], GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR,
                                                 socket_readable, path)
            ok()
        options = dbus.Dictionary({
            'device': dbus.ObjectPath(path),
            'mtu': dbus.UInt16(max(central['mtu'], DEFAULT_MTU)),
            'link': dbus.String('LE'),
        }, signature='sv')
        mockobject.objects['/'].connection.call_async(
            application()['owner'], status['path'], CHARACTERISTIC_IFACE, 'AcquireNotify', 'a{sv}',
            (options,), acquired, err)
        return
    if not state()['notifying']:
        state()['notifying'] = True
        call_status('StartNotify')
    ok()


@dbus.service.method(MOCK_IFACE, in_signature='o', out_signature='')
def Unsubscribe(_self, device_path):
    central_gone(str(device_path))


@dbus.service.method(MOCK_IFACE, in_signature='oayqs', out_signature='',
                     async_callbacks=('ok', 'err'))
def Write(_self, device_path, value, mtu, write_type, ok=None, err=None):
    '''Writes to the command characteristic as the central would, with its link's MTU.'''
    app = application()
    central = state()['centrals'].get(str(device_path))
    command = app and [c for c in app['characteristics'].values() if 'write' in c['flags']]
    if not command or not central or not connected(str(device_path)):
        err(failure('Not connected', 'org.bluez.Error.NotConnected'))
        return
    central['mtu'] = int(mtu)
    options = dbus.Dictionary({
        'device': dbus.ObjectPath(device_path),
        'mtu': dbus.UInt16(mtu),
        'type': dbus.String(write_type),
        'link': dbus.String('LE'),
        'offset': dbus.UInt16(0),
    }, signature='sv')
    mockobject.objects['/'].connection.call_async(
        app['owner'], command[0]['path'], CHARACTERISTIC_IFACE, 'WriteValue', 'aya{sv}',
        (dbus.ByteArray(bytes(value)), options), lambda *a: ok(), err)


@dbus.service.method(MOCK_IFACE, in_signature='o', out_signature='aay')
def TakeNotifications(_self, device_path):
    central = state()['centrals'].get(str(device_path))
    if not central:
        return dbus.Array([], signature='ay')
    taken, central['notifications'] = central['notifications'], []
    return dbus.Array([dbus.ByteArray(n) for n in taken], signature='ay')


@dbus.service.method(MOCK_IFACE, in_signature='o', out_signature='')
def DisconnectCentral(self, device_path):
    '''The central's link drops: Device1.Connected becomes false.'''
    path = str(device_path)
    central_gone(path)
    device = mockobject.objects.get(path)
    if device and device.props[bluez5.DEVICE_IFACE]['Connected']:
        device.props[bluez5.DEVICE_IFACE]['Connected'] = dbus.Boolean(False, variant_level=1)
        device.EmitSignal(dbus.PROPERTIES_IFACE, 'PropertiesChanged', 'sa{sv}as', [
            bluez5.DEVICE_IFACE, {'Connected': dbus.Boolean(False, variant_level=1)}, []])


@dbus.service.method(MOCK_IFACE, in_signature='o', out_signature='')
def ForgetCentral(self, device_path):
    '''The central's device object goes away altogether (InterfacesRemoved), without a disconnect first.'''
    path = str(device_path)
    central_gone(path)
    state()['centrals'].pop(path, None)
    adapter = mockobject.objects[path.rsplit('/', 1)[0]]
    adapter.RemoveObject(path)
    self.EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesRemoved', 'oas',
                    [dbus.ObjectPath(path), [bluez5.DEVICE_IFACE]])
