// The inventory table and a device's own page (settings, rename, reboot, factory reset).
import { el, clear, say, deviceLabel } from './dom.js';
import { get, put, post, del, enc } from './api.js';
import { store, subscribe, can } from './store.js';

const COLUMNS = [
  ['number', 'Number', (d) => d.number ?? 0],
  ['kind', 'Kind', (d) => d.kind],
  ['name', 'Name', (d) => deviceLabel(d).toLowerCase()],
  ['online', 'State', (d) => (d.online ? 0 : 1)],
  ['lastSeen', 'Last seen', (d) => d.lastSeen || ''],
  ['ip', 'IP', (d) => (d.ip || '').split('.').map((p) => p.padStart(3, '0')).join('.')],
  ['mac', 'MAC', (d) => d.mac || ''],
  ['firmware', 'Firmware', (d) => d.firmware || ''],
];

export function createDevices(root) {
  const filter = el('input', { type: 'search', id: 'device-filter', placeholder: 'name, IP, MAC, firmware' });
  const kind = el('select', { id: 'device-kind', 'aria-label': 'Kind' },
    el('option', { value: '', text: 'All kinds' }), el('option', { value: 'tx', text: 'Transmitters' }),
    el('option', { value: 'rx', text: 'Receivers' }));
  const state = el('select', { id: 'device-state', 'aria-label': 'State' },
    el('option', { value: '', text: 'Online and offline' }), el('option', { value: 'online', text: 'Online' }),
    el('option', { value: 'offline', text: 'Offline' }));
  const headRow = el('tr');
  const body = el('tbody');
  const table = el('table', { class: 'devices', id: 'device-table' },
    el('caption', { text: 'Devices' }), el('thead', {}, headRow), body);
  root.append(el('div', { class: 'toolbar filters' },
    el('label', { for: 'device-filter', text: 'Filter devices' }), filter, kind, state),
  el('div', { class: 'table-scroller' }, table));
  let sort = { key: 'number', dir: 1 };
  const rows = new Map(); // ref -> tr

  for (const [key, title] of COLUMNS) {
    const th = el('th', { scope: 'col', 'aria-sort': key === sort.key ? 'ascending' : 'none' },
      el('button', { type: 'button', class: 'sort', text: title, onclick: () => {
        sort = { key, dir: sort.key === key ? -sort.dir : 1 };
        for (const other of headRow.children) other.setAttribute('aria-sort', 'none');
        th.setAttribute('aria-sort', sort.dir > 0 ? 'ascending' : 'descending');
        rebuild();
      } }));
    headRow.append(th);
  }

  function row(d) {
    return el('tr', { class: d.online ? '' : 'offline' },
      el('td', { text: String(d.number ?? '') }), el('td', { text: d.kind }),
      el('td', {}, el('a', { href: `#device/${d.ref}`, text: deviceLabel(d) })),
      el('td', { text: d.online ? 'online' : 'offline' }), el('td', { text: d.lastSeen || '' }),
      el('td', { text: d.ip || '' }), el('td', { text: d.mac || '' }), el('td', { text: d.firmware || '' }));
  }

  function shown(d) {
    const text = filter.value.trim().toLowerCase();
    if (kind.value && d.kind !== kind.value) return false;
    if (state.value && (state.value === 'online') !== Boolean(d.online)) return false;
    return !text || [deviceLabel(d), d.ip, d.mac, d.firmware, d.ref, String(d.number)]
      .some((v) => String(v || '').toLowerCase().includes(text));
  }

  function rebuild() {
    stale = false;
    const by = COLUMNS.find((c) => c[0] === sort.key)[2];
    const list = [...store.devices.values()].filter(shown)
      .sort((a, b) => (by(a) < by(b) ? -1 : by(a) > by(b) ? 1 : 0) * sort.dir);
    clear(body);
    rows.clear();
    for (const d of list) {
      const tr = row(d);
      rows.set(d.ref, tr);
      body.append(tr);
    }
  }

  for (const input of [filter, kind, state]) input.addEventListener('input', rebuild);
  let stale = true;
  subscribe((change) => {
    if (change.kind === 'all') {
      stale = root.hidden;
      if (!stale) rebuild();
    }
    else if (change.kind === 'devices') {
      for (const ref of change.refs) {
        const d = store.devices.get(ref);
        if (rows.has(ref) && d) {
          const tr = row(d);
          rows.get(ref).replaceWith(tr);
          rows.set(ref, tr);
        }
      }
    }
  });
  return { show: () => { if (stale) rebuild(); } };
}

export function createDevicePage(root) {
  let current = null;
  const title = el('h2', { id: 'device-title' });
  const facts = el('dl', { class: 'facts' });
  const status = el('p', { class: 'status', role: 'status', 'aria-live': 'polite' });
  const settingsForm = el('form', { id: 'settings-form', class: 'settings' });
  const adminBox = el('div', { class: 'admin-only device-actions' });
  root.append(el('p', {}, el('a', { href: '#devices', text: '← Devices' })), title, facts, status,
    el('h3', { text: 'Settings' }), settingsForm, adminBox);

  function fill() {
    const d = store.devices.get(current);
    if (!d) {
      title.textContent = `No device ${current}`;
      clear(facts);
      return;
    }
    title.textContent = deviceLabel(d);
    const pairs = [['Reference', d.ref], ['Kind', d.kind], ['Number', d.number], ['State', d.online ? 'online' : 'offline'],
      ['Last seen', d.lastSeen], ['IP', d.ip], ['MAC', d.mac], ['Firmware', d.firmware], ['Group', d.group]];
    if (d.kind === 'rx') {
      pairs.push(['Source', deviceLabel(store.devices.get(d.source)) || '(none)']);
      pairs.push(['Lock', d.locked ? `locked${d.lockOwner ? ` by ${d.lockOwner}` : ''}` : 'not locked']);
    }
    clear(facts).append(...pairs.flatMap(([k, v]) => [el('dt', { text: k }), el('dd', { text: String(v ?? '') })]));
  }

  async function loadSettings() {
    clear(settingsForm).append(el('p', { text: 'Reading settings…' }));
    let answer;
    try {
      answer = await get(`/devices/${enc(current)}/settings`);
    } catch (e) {
      clear(settingsForm).append(el('p', { class: 'error', text: `Settings not read: ${e.message}` }));
      return;
    }
    const settings = (answer && answer.settings) || {};
    const inputs = new Map();
    const fields = el('div', { class: 'fields' });
    for (const [key, value] of Object.entries(settings)) {
      const id = `setting-${key.replace(/[^a-z0-9]/gi, '-')}`;
      const input = el('input', { id, type: 'text', value: value === null ? '' : String(value), readOnly: !can.admin() });
      const refusal = el('span', { class: 'refusal', id: `${id}-refusal`, 'aria-live': 'polite' });
      input.setAttribute('aria-describedby', refusal.id);
      inputs.set(key, { input, refusal, original: input.value, typed: typeof value });
      fields.append(el('div', { class: 'field' }, el('label', { for: id, text: key }), input, refusal));
    }
    clear(settingsForm).append(fields);
    if (!can.admin()) return;
    const force = el('input', { type: 'checkbox', id: 'settings-force' });
    settingsForm.append(el('div', { class: 'toolbar' },
      el('label', { for: 'settings-force' }, force, ' Force'), el('button', { type: 'submit', text: 'Apply settings' })));
    settingsForm.onsubmit = async (e) => {
      e.preventDefault();
      const changed = {};
      for (const [key, f] of inputs) {
        f.refusal.textContent = '';
        if (f.input.value === f.original) continue;
        const n = Number(f.input.value);
        changed[key] = f.typed === 'number' && f.input.value.trim() !== '' && !Number.isNaN(n) ? n : f.input.value;
      }
      if (!Object.keys(changed).length) {
        say(status, 'Nothing changed.');
        return;
      }
      try {
        const done = await put(`/devices/${enc(current)}/settings`, { settings: changed, force: force.checked });
        say(status, `${done && done.changed !== undefined ? done.changed : Object.keys(changed).length} setting(s) changed.`);
        for (const f of inputs.values()) f.original = f.input.value;
      } catch (err) {
        // The refusal names its field; it goes beside that field.
        const field = [...inputs.keys()].filter((k) => err.message.includes(k)).sort((a, b) => b.length - a.length)[0];
        if (field) inputs.get(field).refusal.textContent = err.message;
        say(status, `Settings refused: ${err.message}`, 'error');
      }
    };
  }

  function adminActions() {
    clear(adminBox);
    if (!can.admin()) return;
    const d = store.devices.get(current);
    if (!d) return;
    const nameInput = el('input', { type: 'text', id: 'rename-input', value: deviceLabel(d), maxlength: '32' });
    const rename = el('form', { class: 'toolbar', id: 'rename-form' },
      el('label', { for: 'rename-input', text: 'New name' }), nameInput, el('button', { type: 'submit', text: 'Rename' }));
    rename.addEventListener('submit', (e) => {
      e.preventDefault();
      act(`/devices/${enc(current)}/name`, { name: nameInput.value }, 'Renamed.');
    });
    const reboot = el('button', { type: 'button', id: 'reboot', text: 'Reboot', onclick: () => {
      if (confirm(`Reboot ${deviceLabel(d)}?`)) act(`/devices/${enc(current)}/reboot`, {}, 'Reboot sent.');
    } });
    const confirmInput = el('input', { type: 'text', id: 'reset-confirm', autocomplete: 'off' });
    const reset = el('button', { type: 'submit', class: 'danger', id: 'factory-reset', text: 'Factory reset', disabled: true });
    confirmInput.addEventListener('input', () => { reset.disabled = confirmInput.value !== deviceLabel(d); });
    const resetForm = el('form', { class: 'danger-zone', id: 'reset-form' },
      el('label', { for: 'reset-confirm', text: `Type the device's name (${deviceLabel(d)}) to enable a factory reset` }),
      confirmInput, reset);
    resetForm.addEventListener('submit', (e) => {
      e.preventDefault();
      act(`/devices/${enc(current)}/factory-reset`, { confirm: confirmInput.value }, 'Factory reset sent.');
    });
    adminBox.append(el('h3', { text: 'Actions' }), rename, el('div', { class: 'toolbar' }, reboot));
    if (d.kind === 'rx') {
      adminBox.append(el('div', { class: 'toolbar' }, d.locked
        ? el('button', { type: 'button', id: 'unlock', text: 'Unlock', onclick: () => act(`/locks/${enc(current)}`, null, 'Unlocked.', del) })
        : el('button', { type: 'button', id: 'lock', text: 'Lock', onclick: () => act('/locks', { rx: current }, 'Locked.') })));
    }
    adminBox.append(resetForm);
  }

  async function act(path, body, done, method = post) {
    try {
      await (method === del ? del(path) : method(path, body));
      say(status, done);
    } catch (e) {
      say(status, e.message, 'error');
    }
  }

  subscribe((change) => {
    if (!current) return;
    if (change.kind === 'all') {
      fill();
      adminActions();
    } else if (change.kind === 'devices' && change.refs.includes(current)) {
      fill();
      if (!adminBox.contains(document.activeElement)) adminActions();
    }
  });

  return {
    open(ref) {
      current = ref;
      say(status, '');
      fill();
      adminActions();
      loadSettings();
    },
  };
}
