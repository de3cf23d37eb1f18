// The routing matrix as a WAI-ARIA grid: receivers are rows, transmitters columns. Only the rows
// and columns in view are in the DOM, so a 256 x 2048 fleet costs what fits on the screen, and an
// event redraws one row.
import { el, clear, say, deviceLabel } from './dom.js';
import { store, subscribe, transmitters, receivers, can } from './store.js';
import { sendRoutes, receiverStates } from './routing.js';

const CELL_W = 96;
const ROW_H = 40;
const HEAD_H = 44;
const OVERSCAN = 4;

export function createMatrix(root) {
  const status = el('p', { class: 'status', role: 'status', 'aria-live': 'polite' });
  const rxFilter = el('input', { type: 'search', id: 'rx-filter', placeholder: 'name or number' });
  const txFilter = el('input', { type: 'search', id: 'tx-filter', placeholder: 'name or number' });
  const takeMode = el('input', { type: 'checkbox', id: 'take-mode' });
  const takeButton = el('button', { type: 'button', id: 'take', text: 'Take' });
  const clearStaged = el('button', { type: 'button', id: 'clear-staged', text: 'Clear staged' });
  const selectionText = el('span', { id: 'selection-count', text: '' });
  const selectionTx = el('select', { id: 'selection-tx', 'aria-label': 'Transmitter for the selected receivers' });
  const selectionRoute = el('button', { type: 'button', id: 'route-selected', text: 'Route selected' });
  const selectionClear = el('button', { type: 'button', id: 'clear-selection', text: 'Clear selection' });
  const grid = el('div', { role: 'grid', id: 'matrix', 'aria-label': 'Routing matrix', 'aria-multiselectable': 'true' });
  const scroller = el('div', { class: 'matrix-scroller', id: 'matrix-scroller' }, grid);
  const controls = el('div', { class: 'toolbar routing-only' },
    el('label', { for: 'take-mode' }, takeMode, ' Take mode'), takeButton, clearStaged);
  const selection = el('div', { class: 'toolbar routing-only', id: 'selection-bar' },
    selectionText, selectionTx, selectionRoute, selectionClear);
  root.append(
    el('div', { class: 'toolbar filters' },
      el('label', { for: 'rx-filter', text: 'Filter receivers' }), rxFilter,
      el('label', { for: 'tx-filter', text: 'Filter transmitters' }), txFilter),
    controls, selection, status, scroller);

  let rows = []; // receivers shown, in order
  let cols = []; // transmitters shown
  let colIndex = new Map(); // tx ref -> column
  let rowIndex = new Map(); // rx ref -> row
  const staged = new Map(); // rx ref -> tx ref
  const selected = new Set(); // rx refs
  let focus = { row: 0, col: 0 };
  let windowKey = '';
  let rendered = new Map(); // row -> row element
  let range = { r0: 0, r1: -1, c0: 0, c1: -1 };
  let header = null;

  const matches = (filter) => {
    const text = filter.value.trim().toLowerCase();
    return (d) => !text || deviceLabel(d).toLowerCase().includes(text) || String(d.number) === text ||
      d.ref.toLowerCase() === text;
  };

  function rebuild() {
    rows = receivers().filter(matches(rxFilter));
    cols = transmitters().filter(matches(txFilter));
    rowIndex = new Map(rows.map((d, i) => [d.ref, i]));
    colIndex = new Map(cols.map((d, i) => [d.ref, i]));
    for (const rx of [...staged.keys()]) if (!store.devices.has(rx)) staged.delete(rx);
    for (const rx of [...selected]) if (!store.devices.has(rx)) selected.delete(rx);
    focus.row = Math.max(0, Math.min(focus.row, rows.length - 1));
    focus.col = Math.max(0, Math.min(focus.col, cols.length - 1));
    grid.setAttribute('aria-rowcount', String(rows.length + 1));
    grid.setAttribute('aria-colcount', String(cols.length + 1));
    grid.style.height = `${HEAD_H + rows.length * ROW_H}px`;
    grid.style.width = `calc(var(--rowhead-w) + ${cols.length * CELL_W}px)`;
    clear(selectionTx).append(...transmitters().map((t) => el('option', { value: t.ref, text: deviceLabel(t) })));
    updateBars();
    draw(true);
  }

  function rowHeadWidth() {
    return parseFloat(getComputedStyle(grid).getPropertyValue('--rowhead-w')) || 200;
  }

  function draw(force) {
    const rowHead = rowHeadWidth();
    const top = scroller.scrollTop;
    const left = scroller.scrollLeft;
    const r0 = Math.max(0, Math.floor(top / ROW_H) - OVERSCAN);
    const r1 = Math.min(rows.length - 1, Math.ceil((top + scroller.clientHeight) / ROW_H) + OVERSCAN);
    const c0 = Math.max(0, Math.floor(left / CELL_W) - OVERSCAN);
    const c1 = Math.min(cols.length - 1, Math.ceil((left + scroller.clientWidth - rowHead) / CELL_W) + OVERSCAN);
    // The focused cell stays in the DOM, so focus survives scrolling.
    const key = [r0, r1, c0, c1].join();
    if (!force && key === windowKey) return;
    windowKey = key;
    range = { r0, r1, c0, c1 };
    const hadFocus = grid.contains(document.activeElement) && document.activeElement.getAttribute('role') === 'gridcell';
    clear(grid);
    rendered = new Map();
    header = el('div', { role: 'row', class: 'head', 'aria-rowindex': '1' },
      el('div', { role: 'columnheader', class: 'corner', 'aria-colindex': '1', text: 'Receivers \\ Transmitters' }));
    for (let c = c0; c <= c1; c++) header.append(columnHeader(c));
    grid.append(header);
    for (let r = r0; r <= r1; r++) {
      const row = drawRow(r);
      rendered.set(r, row);
      grid.append(row);
    }
    if (hadFocus) focusCell(false);
  }

  function columnHeader(c) {
    const tx = cols[c];
    const head = el('div', {
      role: 'columnheader', class: tx.online ? 'col' : 'col offline', 'aria-colindex': String(c + 2),
      title: `${deviceLabel(tx)} (${tx.ref}${tx.online ? '' : ', offline'})`,
    }, el('span', { class: 'name', text: deviceLabel(tx) }));
    head.style.left = `calc(var(--rowhead-w) + ${c * CELL_W}px)`;
    head.dataset.tx = tx.ref;
    return head;
  }

  function drawRow(r) {
    const rx = rows[r];
    const states = receiverStates(rx);
    const row = el('div', {
      role: 'row', class: ['body', ...states.map((s) => s[0])].join(' '), 'aria-rowindex': String(r + 2),
      'aria-selected': can.route() ? String(selected.has(rx.ref)) : null,
    });
    headKeys.set(row, headKey(rx, states));
    row.style.top = `${HEAD_H + r * ROW_H}px`;
    row.dataset.rx = rx.ref;
    const head = el('div', { role: 'rowheader', class: 'rowhead', 'aria-colindex': '1' });
    if (can.route()) {
      head.append(el('input', {
        type: 'checkbox', class: 'pick', checked: selected.has(rx.ref),
        'aria-label': `Select ${deviceLabel(rx)}`,
        onchange: (e) => {
          if (e.target.checked) selected.add(rx.ref);
          else selected.delete(rx.ref);
          row.setAttribute('aria-selected', String(e.target.checked));
          updateBars();
        },
      }));
    }
    head.append(el('span', { class: 'name', text: deviceLabel(rx) }));
    for (const [kind, text] of states) head.append(el('span', { class: `badge ${kind}`, text: kind, title: text }));
    row.append(head);
    for (let c = range.c0; c <= range.c1; c++) row.append(drawCell(r, c));
    return row;
  }

  // What a row's head shows; while it stays the same, a change to the row touches only its cells.
  const headKeys = new WeakMap(); // row element -> key
  const headKey = (rx, states) => JSON.stringify([deviceLabel(rx), states, can.route() && selected.has(rx.ref)]);

  function cellLook(r, c) {
    const rx = rows[r];
    const tx = cols[c];
    const on = rx.source === tx.ref;
    const stage = staged.get(rx.ref) === tx.ref;
    return {
      class: `cell${on ? ' on' : ''}${stage ? ' staged' : ''}`, selected: String(on),
      label: `${deviceLabel(tx)} to ${deviceLabel(rx)}${stage ? ', staged' : ''}`,
    };
  }

  function drawCell(r, c) {
    const look = cellLook(r, c);
    const cell = el('div', {
      role: 'gridcell', class: look.class, 'aria-colindex': String(c + 2),
      'aria-selected': look.selected, tabindex: r === focus.row && c === focus.col ? '0' : '-1',
      'aria-label': look.label,
    });
    cell.style.left = `calc(var(--rowhead-w) + ${c * CELL_W}px)`;
    cell.dataset.row = String(r);
    cell.dataset.col = String(c);
    return cell;
  }

  // A route moves the selection between two cells: only cells whose look changed are touched, so
  // fifty open pages each restyle two cells, not a row.
  function redrawRow(ref) {
    const r = rowIndex.get(ref);
    if (r === undefined || !rendered.has(r)) return;
    const current = rendered.get(r);
    if (headKeys.get(current) === headKey(rows[r], receiverStates(rows[r]))) {
      for (const cell of current.querySelectorAll('[role="gridcell"]')) {
        const look = cellLook(r, Number(cell.dataset.col));
        if (cell.className !== look.class) cell.className = look.class;
        if (cell.getAttribute('aria-selected') !== look.selected) cell.setAttribute('aria-selected', look.selected);
        if (cell.getAttribute('aria-label') !== look.label) cell.setAttribute('aria-label', look.label);
      }
      return;
    }
    const hadFocus = current.contains(document.activeElement);
    const row = drawRow(r);
    rendered.get(r).replaceWith(row);
    rendered.set(r, row);
    if (hadFocus) focusCell(false);
  }

  function cellAt(r, c) {
    const row = rendered.get(r);
    return row ? row.querySelector(`[aria-colindex="${c + 2}"][role="gridcell"]`) : null;
  }

  function focusCell(scroll) {
    if (!rows.length || !cols.length) return;
    if (scroll) {
      const rowHead = rowHeadWidth();
      const y = focus.row * ROW_H;
      const x = focus.col * CELL_W;
      if (y < scroller.scrollTop) scroller.scrollTop = y;
      else if (y + ROW_H > scroller.scrollTop + scroller.clientHeight - HEAD_H) scroller.scrollTop = y + ROW_H - scroller.clientHeight + HEAD_H;
      if (x < scroller.scrollLeft) scroller.scrollLeft = x;
      else if (x + CELL_W > scroller.scrollLeft + scroller.clientWidth - rowHead) scroller.scrollLeft = x + CELL_W - scroller.clientWidth + rowHead;
      draw(false);
    }
    for (const old of grid.querySelectorAll('[role="gridcell"][tabindex="0"]')) old.tabIndex = -1;
    const cell = cellAt(focus.row, focus.col);
    if (cell) {
      cell.tabIndex = 0;
      cell.focus({ preventScroll: true });
    }
  }

  async function activate(r, c) {
    if (!can.route() || !rows[r] || !cols[c]) return;
    const rx = rows[r].ref;
    const tx = cols[c].ref;
    if (takeMode.checked) {
      if (staged.get(rx) === tx) staged.delete(rx);
      else staged.set(rx, tx);
      updateBars();
      redrawRow(rx);
      return;
    }
    await sendRoutes([{ tx, rx: [rx] }], status);
  }

  function grouped(pairs) {
    const byTx = new Map();
    for (const [rx, tx] of pairs) {
      if (!byTx.has(tx)) byTx.set(tx, []);
      byTx.get(tx).push(rx);
    }
    return [...byTx].map(([tx, rx]) => ({ tx, rx }));
  }

  function updateBars() {
    takeButton.textContent = `Take (${staged.size})`;
    takeButton.disabled = staged.size === 0;
    clearStaged.disabled = staged.size === 0;
    selectionText.textContent = `${selected.size} selected`;
    selectionRoute.disabled = selected.size === 0 || !selectionTx.value;
    selectionClear.disabled = selected.size === 0;
  }

  grid.addEventListener('click', (e) => {
    const cell = e.target.closest('[role="gridcell"]');
    if (!cell) return;
    focus = { row: Number(cell.dataset.row), col: Number(cell.dataset.col) };
    focusCell(false);
    activate(focus.row, focus.col);
  });

  grid.addEventListener('keydown', (e) => {
    if (!e.target.matches('[role="gridcell"]')) return;
    const page = Math.max(1, Math.floor((scroller.clientHeight - HEAD_H) / ROW_H) - 1);
    const moves = {
      ArrowUp: [-1, 0], ArrowDown: [1, 0], ArrowLeft: [0, -1], ArrowRight: [0, 1],
      PageUp: [-page, 0], PageDown: [page, 0],
    };
    if (e.key in moves) {
      focus.row = Math.max(0, Math.min(rows.length - 1, focus.row + moves[e.key][0]));
      focus.col = Math.max(0, Math.min(cols.length - 1, focus.col + moves[e.key][1]));
    } else if (e.key === 'Home') {
      focus.col = 0;
      if (e.ctrlKey) focus.row = 0;
    } else if (e.key === 'End') {
      focus.col = cols.length - 1;
      if (e.ctrlKey) focus.row = rows.length - 1;
    } else if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      activate(focus.row, focus.col);
      return;
    } else {
      return;
    }
    e.preventDefault();
    focusCell(true);
  });

  let scheduled = false;
  scroller.addEventListener('scroll', () => {
    if (scheduled) return;
    scheduled = true;
    requestAnimationFrame(() => {
      scheduled = false;
      draw(false);
    });
  });
  window.addEventListener('resize', () => draw(false));

  rxFilter.addEventListener('input', rebuild);
  txFilter.addEventListener('input', rebuild);
  takeMode.addEventListener('change', () => {
    root.classList.toggle('taking', takeMode.checked);
    if (!takeMode.checked) {
      staged.clear();
      updateBars();
      draw(true);
    }
  });
  clearStaged.addEventListener('click', () => {
    staged.clear();
    updateBars();
    draw(true);
  });
  takeButton.addEventListener('click', async () => {
    if (!staged.size) return;
    const routes = grouped(staged);
    staged.clear();
    updateBars();
    draw(true);
    await sendRoutes(routes, status);
  });
  selectionTx.addEventListener('change', updateBars);
  selectionClear.addEventListener('click', () => {
    selected.clear();
    updateBars();
    draw(true);
  });
  selectionRoute.addEventListener('click', async () => {
    const tx = selectionTx.value;
    if (!tx || !selected.size) return;
    if (takeMode.checked) {
      for (const rx of selected) staged.set(rx, tx);
      updateBars();
      draw(true);
      return;
    }
    await sendRoutes([{ tx, rx: [...selected] }], status);
  });

  subscribe((change) => {
    if (change.kind === 'all') rebuild();
    else if (change.kind === 'devices') {
      for (const ref of change.refs) {
        const d = store.devices.get(ref);
        if (d && d.kind === 'rx') redrawRow(ref);
        else if (d && colIndex.has(ref)) draw(true);
      }
    }
  });

  return { show: () => draw(true) };
}
