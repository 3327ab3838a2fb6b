// Saved customers recalled at the counter: typing part of a name or a phone
// number in the customer or phone field offers the matching customer cards,
// and picking one fills both fields. The list is read from the engine each
// time the counter is opened.
//
// A helper of the counter screen: only counter.js uses it.
import { suiteCall } from '/orvane-shell.js';
import { matchCustomers } from '../customer_cards.js';
import { clear, h } from '../dom.js';

const MAX_SHOWN = 6;

// Wires the two fields; returns {load(), wrap(input), picked(), fill(card)}.
export function customerRecall({ nameInput, phoneInput, onPick }) {
  let cards = [];
  let picked = null;
  const fields = [nameInput, phoneInput].map((input, n) => attach(input, `counter-customer-menu-${n}`));

  function attach(input, menuId) {
    const menu = h('ul', { class: 'combo-menu', role: 'listbox', id: menuId, 'aria-label': 'Saved customers', hidden: true });
    const state = { input, menu, items: [], index: -1 };
    input.setAttribute('role', 'combobox');
    input.setAttribute('aria-autocomplete', 'list');
    input.setAttribute('aria-expanded', 'false');
    input.setAttribute('aria-controls', menuId);
    input.addEventListener('input', () => open(state));
    input.addEventListener('keydown', (e) => onKey(state, e));
    input.addEventListener('blur', () =>
      setTimeout(() => {
        if (document.activeElement !== input) close(state);
      }, 150),
    );
    return state;
  }

  function open(state) {
    const list = state.input.value.trim() ? matchCustomers(cards, state.input.value).slice(0, MAX_SHOWN) : [];
    state.items = list;
    state.index = -1;
    clear(state.menu);
    list.forEach((c, i) => {
      state.menu.append(
        h(
          'li',
          {
            role: 'option',
            id: `${state.menu.id}-${i}`,
            'aria-selected': 'false',
            dataset: { id: c.id || '' },
            onmousedown: (e) => {
              e.preventDefault();
              fill(c);
              close(state);
            },
          },
          h('span', { class: 'combo-name', text: c.name }),
          h('span', { class: 'combo-meta', text: [c.phone, c.email].filter(Boolean).join(' \u00b7 ') || 'No phone saved' }),
        ),
      );
    });
    state.menu.hidden = !list.length;
    state.input.setAttribute('aria-expanded', String(!!list.length));
    mark(state);
  }

  function mark(state) {
    [...state.menu.children].forEach((li, i) => {
      li.classList.toggle('is-active', i === state.index);
      li.setAttribute('aria-selected', String(i === state.index));
    });
    if (state.index >= 0) state.input.setAttribute('aria-activedescendant', `${state.menu.id}-${state.index}`);
    else state.input.removeAttribute('aria-activedescendant');
  }

  function close(state) {
    state.menu.hidden = true;
    state.index = -1;
    state.input.setAttribute('aria-expanded', 'false');
    state.input.removeAttribute('aria-activedescendant');
  }

  function onKey(state, e) {
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    const n = state.items.length;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      if (state.menu.hidden) open(state);
      if (!state.items.length) return;
      e.preventDefault();
      const step = e.key === 'ArrowDown' ? 1 : state.items.length - 1;
      state.index = state.index < 0 ? (e.key === 'ArrowDown' ? 0 : state.items.length - 1) : (state.index + step) % state.items.length;
      mark(state);
    } else if (e.key === 'Enter' && !state.menu.hidden && n) {
      e.preventDefault();
      fill(state.items[Math.max(state.index, 0)]);
      close(state);
    } else if (e.key === 'Escape' && !state.menu.hidden) {
      e.preventDefault();
      close(state);
    }
  }

  function fill(card) {
    nameInput.value = card.name || '';
    phoneInput.value = card.phone || '';
    picked = card;
    if (onPick) onPick(card);
  }

  return {
    async load() {
      const reply = await suiteCall('GET', '/api/orvane/customers', null, 15000);
      if (reply.ok && Array.isArray(reply.customers)) cards = reply.customers.filter((c) => c && typeof c === 'object' && String(c.name || '').trim());
    },
    // A field in its suggestion box, for the form.
    wrap(input) {
      const state = fields.find((f) => f.input === input);
      return h('div', { class: 'combo' }, input, state.menu);
    },
    // The card picked, while the fields still show it.
    picked() {
      if (!picked || nameInput.value.trim() !== String(picked.name || '').trim() || phoneInput.value.trim() !== String(picked.phone || '').trim()) return null;
      return picked;
    },
    fill,
    forget() {
      picked = null;
      for (const f of fields) close(f);
    },
  };
}
