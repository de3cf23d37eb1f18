-- An inventory as the first schema left it: devices and events, addresses only as events.
PRAGMA user_version = 1;
CREATE TABLE devices(
  mac TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  name TEXT NOT NULL,
  group_id INTEGER NOT NULL,
  device_id INTEGER NOT NULL,
  ip TEXT NOT NULL,
  command_port INTEGER NOT NULL,
  status_bytes TEXT NOT NULL,
  first_seen INTEGER NOT NULL,
  last_seen INTEGER NOT NULL,
  missed_scans INTEGER NOT NULL DEFAULT 0,
  online INTEGER NOT NULL DEFAULT 1,
  firmware TEXT NOT NULL DEFAULT '',
  encoder_firmware TEXT NOT NULL DEFAULT '',
  settings TEXT NOT NULL DEFAULT '',
  settings_time INTEGER NOT NULL DEFAULT 0
) WITHOUT ROWID;
CREATE TABLE events(
  id INTEGER PRIMARY KEY,
  time INTEGER NOT NULL,
  mac TEXT NOT NULL,
  kind TEXT NOT NULL,
  old_value TEXT NOT NULL DEFAULT '',
  new_value TEXT NOT NULL DEFAULT '',
  origin TEXT NOT NULL
);
-- Seen in this order: the receiver first, though its MAC sorts after the transmitter's.
INSERT INTO devices VALUES('02C0A5200001', 'rx', 'Lobby left', 2, 7, '192.168.1.31', 9001, '010000',
  1765000000000, 1765000900000, 0, 1, '2.1.0', '', '{"name":"Lobby left","osd":"auto"}', 1765000500000);
INSERT INTO devices VALUES('02C0A5100001', 'tx', 'Camera', 2, 1, '192.168.1.20', 9001, '000000',
  1765000100000, 1765000900000, 3, 0, '1.4.2', '0.9', '', 0);
INSERT INTO events(time, mac, kind, old_value, new_value, origin) VALUES
  (1765000000000, '02C0A5200001', 'seen-first', '', '192.168.1.30', 'window'),
  (1765000100000, '02C0A5100001', 'seen-first', '', '192.168.1.20', 'cli'),
  (1765000200000, '02C0A5200001', 'address-changed', '192.168.1.30', '192.168.1.31', 'scan'),
  (1765000300000, '02C0A5200001', 'renamed', 'RX-1', 'Lobby left', 'cli'),
  (1765000400000, '02C0A5300009', 'seen-first', '', '192.168.1.40', 'window'),
  (1765000900000, '02C0A5100001', 'offline', '192.168.1.20', '', 'window');
