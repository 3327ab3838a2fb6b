// The counter's item search and basket: a name or a code typed (or
// scanned) in the item search offers the matching catalogue items, picking
// one adds it to the basket, and the basket shows a chip a line with its
// quantity and amount. The Qty field edits the line picked last.
//
// A helper of the counter screen: only counter.js uses it.
import { clear, h, icon, money } from '../dom.js';

// Quantities are whole items: 1, 2, 3 ...
export const QTY_RULE = 'Qty must be a whole number of 1 or more.';

// Works on the counter's state `ui` (its fields, menu, chip row, basket);
// `goOn(from)` moves on to the payment and `autoAmount()` fills the amount
// after the basket changed.
export function itemPicker(ui, { goOn, autoAmount }) {
  function products() {
    return (ui.ctx.state && ui.ctx.state.products) || [];
  }

  // Items whose name or code holds the text; an item whose code is exactly the
  // text (a scan) comes first.
  function matches(text) {
    const q = text.trim().toLowerCase();
    if (!q) return [];
    // A scanned barcode names exactly one item.
    const scanned = extraOf(null, text.trim());
    if (scanned) {
      const p = products().find((x) => String(x.id) === String(scanned.id));
      if (p) return [p];
    }
    const found = products().filter((p) => String(p.name).toLowerCase().includes(q) || String(p.code).toLowerCase().includes(q));
    const exact = found.findIndex((p) => String(p.code).toLowerCase() === q);
    if (exact > 0) found.unshift(...found.splice(exact, 1));
    return found.slice(0, 8);
  }

  // What the catalogue keeps beside a product (its barcodes and low-stock
  // level), found by the product or by one of its barcodes.
  function extraOf(p, barcode) {
    const extras = (ui.ctx.state && ui.ctx.state.catalogueExtras && ui.ctx.state.catalogueExtras.products) || [];
    if (p) return extras.find((e) => String(e.id) === String(p.id)) || null;
    return extras.find((e) => (e.barcodes || []).includes(barcode)) || null;
  }

  // A product whose stock is counted (it has a low-stock level) and has run out.
  function soldOut(p) {
    const extra = extraOf(p);
    return !!extra && Number(extra.lowStockLevel) > 0 && Number(p.stockQty) <= 0;
  }

  function stockText(p) {
    if (soldOut(p)) return 'SOLD OUT';
    const extra = extraOf(p);
    if (Number(p.stockQty) > 0 && extra && Number(p.stockQty) <= Number(extra.lowStockLevel)) return `only ${p.stockQty} left`;
    return Number(p.stockQty) > 0 ? `${p.stockQty} in stock` : 'stock not counted';
  }

  function openMenu() {
    const list = matches(ui.f.search.value);
    clear(ui.menu);
    ui.menuItems = list;
    ui.menuIndex = list.length ? 0 : -1;
    if (!list.length) {
      if (ui.f.search.value.trim() && products().length) {
        ui.menu.append(h('li', { class: 'combo-empty', role: 'option', 'aria-disabled': 'true', text: 'No catalogue item matches: the text will be the description.' }));
        ui.menu.hidden = false;
      } else {
        ui.menu.hidden = true;
      }
      ui.f.search.setAttribute('aria-expanded', String(!ui.menu.hidden));
      ui.f.search.removeAttribute('aria-activedescendant');
      return;
    }
    list.forEach((p, i) => {
      const stock = stockText(p);
      ui.menu.append(
        h(
          'li',
          {
            role: 'option',
            id: `counter-item-${i}`,
            'aria-selected': String(i === 0),
            class: i === 0 ? 'is-active' : '',
            dataset: { id: p.id },
            onmousedown: (e) => {
              e.preventDefault();
              pickProduct(p);
            },
          },
          h('span', { class: 'combo-name', text: p.name }),
          h('span', { class: 'combo-meta', text: `${p.code} · ${money(p.unitPrice)} · ${stock}` }),
        ),
      );
    });
    ui.menu.hidden = false;
    ui.f.search.setAttribute('aria-expanded', 'true');
    markActive();
  }

  function markActive() {
    [...ui.menu.children].forEach((li, i) => {
      li.classList.toggle('is-active', i === ui.menuIndex);
      li.setAttribute('aria-selected', String(i === ui.menuIndex));
    });
    if (ui.menuIndex >= 0) ui.f.search.setAttribute('aria-activedescendant', `counter-item-${ui.menuIndex}`);
    else ui.f.search.removeAttribute('aria-activedescendant');
  }

  function closeMenu() {
    ui.menu.hidden = true;
    ui.f.search.setAttribute('aria-expanded', 'false');
    ui.f.search.removeAttribute('aria-activedescendant');
  }

  function onSearchKey(e) {
    if (e.ctrlKey || e.metaKey) return;
    const items = ui.menuItems || [];
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      if (ui.menu.hidden) openMenu();
      if (!items.length) return;
      e.preventDefault();
      ui.menuIndex = (ui.menuIndex + (e.key === 'ArrowDown' ? 1 : items.length - 1)) % items.length;
      markActive();
    } else if (e.key === 'Enter') {
      e.preventDefault();
      const text = ui.f.search.value.trim();
      if (!text) {
        // Nothing typed: the item is chosen, go on to the payment.
        closeMenu();
        goOn(ui.f.search);
        return;
      }
      // A scanner types faster than the list follows: read the text again.
      if (ui.menu.hidden || !items.length) openMenu();
      const list = ui.menuItems || [];
      if (!ui.menu.hidden && list[ui.menuIndex]) pickProduct(list[ui.menuIndex]);
      else {
        // Free text: it becomes the description.
        if (!ui.f.desc.value.trim()) ui.f.desc.value = text;
        ui.f.search.value = '';
        closeMenu();
        goOn(ui.f.search);
      }
    } else if (e.key === 'Escape') {
      closeMenu();
    }
  }

  // A chosen item joins the basket (or counts one more when it is in it
  // already); the total fills the amount and the focus stays in the search,
  // ready for the next scan. A counted item that has run out asks first.
  function pickProduct(p) {
    ui.f.search.value = '';
    closeMenu();
    let line = ui.basket.find((l) => String(l.p.id) === String(p.id));
    if (!line && soldOut(p) && !window.confirm(`${p.name} is sold out: its counted stock is 0. Sell it anyway?`)) {
      ui.f.search.focus();
      return;
    }
    if (line) {
      line.p = p;
      line.qty += 1;
    } else {
      line = { p, qty: 1 };
      ui.basket.push(line);
    }
    ui.current = line;
    ui.product = p;
    ui.f.qty.value = String(line.qty);
    checkQty(false);
    ui.f.tax.value = String(Number(p.taxRate) === 0 ? 0 : 16);
    ui.f.tax.disabled = true;
    ui.f.desc.placeholder = 'Filled in by the engine from the items, or type your own';
    ui.amountTouched = false;
    renderBasket();
    autoAmount();
    ui.f.search.focus();
  }

  function removeLine(line) {
    ui.basket = ui.basket.filter((l) => l !== line);
    ui.current = ui.basket[ui.basket.length - 1] || null;
    ui.product = ui.current ? ui.current.p : null;
    ui.f.qty.value = String(ui.current ? ui.current.qty : 1);
    checkQty(false);
    if (!ui.basket.length) {
      ui.f.tax.disabled = false;
      ui.f.desc.placeholder = 'What is being sold';
    }
    ui.amountTouched = false;
    renderBasket();
    autoAmount();
    ui.f.search.focus();
  }

  // line's amount.
  function renderBasket() {
    clear(ui.chip);
    for (const line of ui.basket) {
      const p = line.p;
      ui.chip.append(
        h(
          'span',
          { class: `chip${line === ui.current ? ' is-current' : ''}`, dataset: { product: p.id } },
          icon('tag'),
          h('strong', { text: p.name }),
          h('span', { class: 'chip-meta', text: `${p.code} · KES ${money(p.unitPrice)} each · ${stockText(p)}` }),
          h('span', { class: 'chip-qty', dataset: { qty: line.qty }, text: `× ${line.qty} = ${money(line.qty * Number(p.unitPrice || 0))}` }),
          h('button', { type: 'button', class: 'chip-x', 'aria-label': `Remove ${p.name}`, title: 'Remove the item', onclick: () => removeLine(line) }, icon('times')),
        ),
      );
    }
    ui.chip.hidden = !ui.basket.length;
    ui.chip.classList.toggle('basket', ui.basket.length > 1);
  }

  function basketTotal() {
    return ui.basket.reduce((sum, l) => sum + l.qty * Number(l.p.unitPrice || 0), 0);
  }

  // The typed quantity, or null when it is not a whole number of 1 or more.
  function quantity() {
    const text = ui.f.qty.value.trim();
    if (!/^\d+$/.test(text)) return null;
    const q = Number(text);
    return q >= 1 && Number.isSafeInteger(q) ? q : null;
  }

  // Marks a wrong quantity where the cashier typed it; `loud` also moves the
  // focus there. Returns whether the quantity is good.
  function checkQty(loud) {
    const ok = quantity() !== null;
    ui.f.qty.setAttribute('aria-invalid', String(!ok));
    ui.qtyError.textContent = ok ? '' : QTY_RULE;
    ui.qtyError.hidden = ok;
    if (!ok && loud) {
      ui.f.qty.focus();
      ui.f.qty.select();
    }
    return ok;
  }

  return { openMenu, closeMenu, onSearchKey, pickProduct, renderBasket, basketTotal, quantity, checkQty };
}
