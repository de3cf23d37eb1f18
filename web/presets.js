// Presets: a recall shows what it will change before anything is sent.
import { el, clear, say, deviceLabel } from './dom.js';
import { get, post, del, enc } from './api.js';
import { store, subscribe, can } from './store.js';

export function createPresets(root) {
  const status = el('p', { class: 'status', role: 'status', 'aria-live': 'polite' });
  const list = el('ul', { class: 'preset-list', id: 'preset-list' });
  const nameInput = el('input', { type: 'text', id: 'preset-name', maxlength: '64', required: true });
  const saveForm = el('form', { class: 'toolbar admin-only', id: 'preset-save' },
    el('label', { for: 'preset-name', text: 'Save current routing as' }), nameInput,
    el('button', { type: 'submit', text: 'Save preset' }));
  const preview = el('section', { class: 'preview', id: 'preset-preview', hidden: true, 'aria-label': 'Recall preview' });
  root.append(saveForm, status, preview, list);

  function label(ref) {
    if (!ref) return '(none)';
    return deviceLabel(store.devices.get(ref)) || ref;
  }

  async function showPreview(name) {
    location.hash = '#presets';
    // A server that cannot tell what a recall would change still recalls; the page says it cannot show it.
    let changes = null;
    try {
      const preset = await get(`/presets/${enc(name)}`);
      changes = Array.isArray(preset && preset.changes) ? preset.changes : [];
    } catch (e) {
      if (e.code !== 404 && e.code !== 501) {
        say(status, `Preset ${name}: ${e.message}`, 'error');
        return;
      }
    }
    const rows = (changes || []).map((c) => el('tr', {},
      el('td', { text: label(c.rx) }), el('td', { text: label(c.from) }), el('td', { text: label(c.to) })));
    const recall = el('button', { type: 'button', class: 'primary', text: `Recall ${name}`, id: 'recall-confirm' });
    const cancel = el('button', { type: 'button', text: 'Cancel' });
    clear(preview).append(
      el('h3', { text: `Recall preset ${name}` }),
      changes === null
        ? el('p', { text: 'The server does not say what this recall would change.' })
        : changes.length
        ? el('table', { class: 'changes' }, el('caption', { text: `${changes.length} receiver(s) will change` }),
          el('thead', {}, el('tr', {}, el('th', { text: 'Receiver' }), el('th', { text: 'From' }), el('th', { text: 'To' }))),
          el('tbody', {}, rows))
        : el('p', { text: 'Nothing would change: the routing already matches this preset.' }),
      el('div', { class: 'toolbar' }, recall, cancel));
    preview.hidden = false;
    recall.focus();
    cancel.addEventListener('click', () => { preview.hidden = true; });
    recall.addEventListener('click', async () => {
      recall.disabled = true;
      try {
        const done = await post(`/presets/${enc(name)}/recall`);
        say(status, `Recalled ${name}: ${done && done.sent !== undefined ? done.sent : 0} sent.`);
        preview.hidden = true;
      } catch (e) {
        say(status, `Recall of ${name} refused: ${e.message}`, 'error');
        recall.disabled = false;
      }
    });
  }

  function rebuild() {
    clear(list);
    if (!store.presets.length) list.append(el('li', { text: 'No presets saved.' }));
    for (const name of store.presets) {
      const li = el('li', {}, el('span', { class: 'name', text: name }));
      if (can.route()) {
        li.append(el('button', { type: 'button', text: 'Recall…', 'aria-label': `Recall preset ${name}`,
          onclick: () => showPreview(name) }));
      }
      if (can.admin()) {
        li.append(el('button', { type: 'button', class: 'danger', text: 'Delete', 'aria-label': `Delete preset ${name}`,
          onclick: async () => {
            if (!confirm(`Delete preset ${name}?`)) return;
            try {
              await del(`/presets/${enc(name)}`);
              store.presets = store.presets.filter((p) => p !== name);
              rebuild();
              say(status, `Deleted ${name}.`);
            } catch (e) {
              say(status, `Not deleted: ${e.message}`, 'error');
            }
          } }));
      }
      list.append(li);
    }
  }

  saveForm.addEventListener('submit', async (e) => {
    e.preventDefault();
    const name = nameInput.value.trim();
    if (!name) return;
    try {
      await post('/presets', { name });
      if (!store.presets.includes(name)) store.presets.push(name);
      rebuild();
      nameInput.value = '';
      say(status, `Saved ${name}.`);
    } catch (err) {
      say(status, `Not saved: ${err.message}`, 'error');
    }
  });

  subscribe((change) => { if (change.kind === 'all') rebuild(); });
  return { preview: showPreview };
}
