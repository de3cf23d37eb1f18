// The view for phones and wall tablets: per receiver one large source picker, presets as buttons.
import { el, clear, deviceLabel } from './dom.js';
import { store, subscribe, transmitters, receivers, can } from './store.js';
import { sendRoutes, receiverStates } from './routing.js';

export function createSimple(root, presets) {
  const status = el('p', { class: 'status', role: 'status', 'aria-live': 'polite' });
  const filter = el('input', { type: 'search', id: 'simple-filter', placeholder: 'name or number' });
  const presetBox = el('div', { class: 'preset-buttons routing-only', role: 'group', 'aria-label': 'Presets' });
  const list = el('ul', { class: 'simple-list', id: 'simple-list' });
  root.append(el('div', { class: 'toolbar filters' },
    el('label', { for: 'simple-filter', text: 'Filter receivers' }), filter), presetBox, status, list);
  const items = new Map(); // rx ref -> li

  function item(rx) {
    const states = receiverStates(rx);
    const id = `simple-${rx.ref.replace(/[^a-z0-9]/gi, '-')}`;
    const label = el('label', { for: id, class: 'name', text: deviceLabel(rx) });
    const li = el('li', { class: ['simple-item', ...states.map((s) => s[0])].join(' ') }, label);
    for (const [kind, text] of states) li.append(el('span', { class: `badge ${kind}`, text: kind, title: text }));
    if (can.route()) {
      // Holds only the current source until used: 2048 pickers of 256 options would not be cheap.
      const picker = el('select', { id, class: 'source-picker' });
      const current = store.devices.get(rx.source);
      picker.append(el('option', { value: rx.source || '', text: current ? deviceLabel(current) : '(none)' }));
      const fill = () => {
        if (picker.dataset.filled) return;
        picker.dataset.filled = '1';
        clear(picker);
        if (!rx.source) picker.append(el('option', { value: '', text: '(none)' }));
        for (const tx of transmitters()) picker.append(el('option', { value: tx.ref, text: deviceLabel(tx) }));
        picker.value = rx.source || '';
      };
      picker.addEventListener('focus', fill);
      picker.addEventListener('pointerdown', fill);
      picker.addEventListener('change', () => {
        if (picker.value) sendRoutes([{ tx: picker.value, rx: [rx.ref] }], status);
      });
      li.append(picker);
    } else {
      const tx = store.devices.get(rx.source);
      li.append(el('output', { id, class: 'source', text: tx ? deviceLabel(tx) : '(none)' }));
    }
    return li;
  }

  function rebuild() {
    stale = false;
    const text = filter.value.trim().toLowerCase();
    clear(list);
    items.clear();
    for (const rx of receivers()) {
      if (text && !deviceLabel(rx).toLowerCase().includes(text) && String(rx.number) !== text) continue;
      const li = item(rx);
      items.set(rx.ref, li);
      list.append(li);
    }
    clear(presetBox);
    if (can.route()) {
      for (const name of store.presets) {
        presetBox.append(el('button', { type: 'button', class: 'big', text: name, 'aria-label': `Recall preset ${name}`,
          onclick: () => presets.preview(name) }));
      }
    }
  }

  // Drawn while shown; a change while hidden only marks it for the next showing.
  let stale = true;
  const visible = () => !root.hidden;
  filter.addEventListener('input', rebuild);
  subscribe((change) => {
    if (change.kind === 'all') {
      if (visible()) rebuild();
      stale = !visible();
    } else if (change.kind === 'devices') {
      for (const ref of change.refs) {
        const old = items.get(ref);
        const d = store.devices.get(ref);
        if (old && d) {
          const li = item(d);
          const hadFocus = old.contains(document.activeElement);
          old.replaceWith(li);
          items.set(ref, li);
          if (hadFocus) li.querySelector('select')?.focus();
        }
      }
    }
  });
  return { show: () => { if (stale) rebuild(); } };
}
