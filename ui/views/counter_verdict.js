// The counter's verdict panel: the answer of an M-Pesa code check, shown
// large: green for a genuine payment, red for a fake or reused code, amber
// for a short payment and for a sale recorded before its confirmation
// arrived. It turns stale when the code or amount changes after the check.
//
// A helper of the counter screen: only counter.js uses it.
import { call } from '../api.js';
import { busy } from '../components.js';
import { button, clear, h, icon, kes, money, parseAmount } from '../dom.js';

// How each verdict looks: tone and glyph.
const VERDICTS = {
  VERIFIED: { tone: 'ok', glyph: 'check-circle', label: 'Verified' },
  REUSED: { tone: 'stop', glyph: 'ban', label: 'Blocked · code reuse' },
  MISSING: { tone: 'stop', glyph: 'times-circle', label: 'Blocked · not received' },
  SHORT: { tone: 'warn', glyph: 'exclamation-triangle', label: 'Short payment' },
  EMPTY: { tone: 'idle', glyph: 'keyboard-o', label: 'Code needed' },
  PENDING: { tone: 'warn', glyph: 'clock-o', label: 'Recorded \u2014 not yet confirmed' },
};

// Works on the counter's state `ui` (its fields, verdict element, verify
// button); `parts()` gives the payment's cash and M-Pesa parts,
// `splitParts()` refreshes the split fields after the amount changed and
// `requestMode` is the mode in which the customer is asked to pay through
// the shop's merchant account (no M-Pesa code to check).
export function verdictPanel(ui, { parts, splitParts, requestMode }) {
  // The idle M-Pesa check says nothing to a sale paid by request.
  function placeVerdict() {
    ui.verdict.hidden = ui.mode === requestMode && ui.verdict.classList.contains('verdict--idle');
  }

  function setVerdict(v) {
    const el = ui.verdict;
    clear(el);
    delete el.dataset.overpaid;
    if (!v) {
      el.className = 'verdict verdict--idle';
      el.dataset.status = '';
      el.append(
        h('div', { class: 'verdict-icon' }, icon('shield')),
        h(
          'div',
          { class: 'verdict-body' },
          h('div', { class: 'verdict-label', text: 'M-Pesa check' }),
          h('h2', { class: 'verdict-title', text: 'Ready for the next customer' }),
          h('p', { class: 'verdict-detail', text: 'Type or scan the customer\u2019s M-Pesa code and press Enter. Release goods only on a green VERIFIED.' }),
        ),
      );
      placeVerdict();
      return;
    }
    const look = VERDICTS[v.status] || (v.tone ? { tone: v.tone, glyph: v.glyph || 'info-circle', label: v.label || '' } : VERDICTS.EMPTY);
    el.className = `verdict verdict--${look.tone}${v.stale ? ' is-stale' : ''}`;
    el.dataset.status = v.status || '';
    if (v.overpaidKES > 0) el.dataset.overpaid = money(v.overpaidKES);
    el.append(
      h('div', { class: 'verdict-icon' }, icon(look.glyph)),
      h(
        'div',
        { class: 'verdict-body' },
        h('div', { class: 'verdict-label', text: v.label || look.label }),
        h('h2', { class: 'verdict-title', text: v.title || '' }),
        v.detail ? h('p', { class: 'verdict-detail', text: v.detail }) : null,
        v.actualKES > 0 ? h('div', { class: 'verdict-amount' }, 'On record: ', h('strong', { text: kes(v.actualKES) })) : null,
        v.overpaidKES > 0 ? overpaidNote(v) : null,
        v.stale ? h('div', { class: 'verdict-stale', text: 'The code or amount changed since this check: verify again.' }) : null,
      ),
    );
    placeVerdict();
  }

  // More money arrived than the price: say how much, so the cashier gives
  // change or records the whole payment.
  function overpaidNote(v) {
    const record = button(`Record ${kes(v.actualKES)}`, { class: 'btn btn--small btn--light', name: 'record-overpaid', title: 'Make the sale amount what the customer sent' }, 'plus');
    record.addEventListener('click', () => {
      const total = parseAmount(ui.f.amount.value) + v.overpaidKES;
      ui.f.amount.value = money(total).replace(/,/g, '');
      ui.amountTouched = true;
      splitParts();
      verify();
    });
    return h(
      'div',
      { class: 'verdict-overpaid' },
      h('strong', { text: `OVERPAID by ${kes(v.overpaidKES)}` }),
      h('span', { text: ` The customer sent ${kes(v.actualKES)} for a price of ${kes(v.claimedKES)}: give ${kes(v.overpaidKES)} change, or record the full amount.` }),
      record,
    );
  }

  // On a narrow screen the verdict may sit below the fold: bring it up.
  function revealVerdict() {
    if (ui.verdict.closest('.sale-form')) ui.verdict.scrollIntoView({ block: 'nearest' });
  }

  // After a change of code or amount the shown verdict no longer applies.
  function staleVerdict() {
    if (!ui.lastVerdict || ui.lastVerdict.stale) return;
    const key = verdictKey();
    if (key !== ui.verdictFor) {
      ui.lastVerdict = { ...ui.lastVerdict, stale: true };
      setVerdict(ui.lastVerdict);
    }
  }

  function verdictKey() {
    return `${ui.f.code.value.trim().toUpperCase()}|${parts().mpesaKES}`;
  }

  // One check at a time: a double click or a held Enter asks once (every
  // blocked check is a row in the fraud log).
  function verify() {
    return busy(ui.verifyBtn, async () => {
      const code = ui.f.code.value.trim();
      const claimed = parts().mpesaKES;
      ui.alert.hide();
      const reply = await call('/api/verify-code', { mpesaCode: code, claimedKES: claimed });
      if (reply.status === undefined) {
        ui.alert.show('error', reply.error || 'The code could not be checked.');
        return;
      }
      const actual = Number(reply.actualKES) || 0;
      const overpaid = reply.status === 'VERIFIED' && claimed > 0.009 && actual > claimed + 0.009 ? Math.round((actual - claimed) * 100) / 100 : 0;
      ui.lastVerdict = { status: reply.status, title: reply.title, detail: reply.detail, actualKES: actual, claimedKES: claimed, overpaidKES: overpaid };
      if (overpaid) ui.lastVerdict.label = 'Verified · overpaid';
      ui.verdictFor = verdictKey();
      setVerdict(ui.lastVerdict);
      revealVerdict();
      // A genuine payment fills an empty amount with what was received.
      if (reply.status === 'VERIFIED' && !parseAmount(ui.f.amount.value) && ui.mode === 'M-Pesa' && actual > 0) {
        ui.f.amount.value = money(actual).replace(/,/g, '');
        ui.amountTouched = true;
        ui.verdictFor = verdictKey();
      }
      if (reply.status === 'EMPTY') ui.f.code.focus();
      ui.ctx.refresh();
    });
  }

  return { placeVerdict, setVerdict, revealVerdict, staleVerdict, verdictKey, verify };
}

// A refusal of the M-Pesa gate reads "TITLE \u2014 detail": show it as a verdict.
export function gateVerdict(error) {
  const sep = ' \u2014 ';
  const at = error.indexOf(sep);
  if (at <= 0) return null;
  const title = error.slice(0, at);
  if (title !== title.toUpperCase()) return null;
  const detail = error.slice(at + sep.length);
  let status = 'MISSING';
  if (/SHORT|LESS MONEY/.test(title)) status = 'SHORT';
  else if (/REUSE|LINKED|DUPLICATE/.test(title)) status = 'REUSED';
  return { status, title, detail, actualKES: 0 };
}

// The verdict after a sale: green when its M-Pesa part is confirmed (or
// there is none), amber when it was recorded ahead of its confirmation.
export function recordedVerdict(reply, body, verified) {
  const receipt = `Receipt ${reply.saleNo} · ${reply.totalFormatted}`;
  const code = body.mpesaCode.toUpperCase();
  if (!verified) {
    return {
      status: 'PENDING',
      label: `${receipt} \u2014 recorded`,
      title: 'Recorded \u2014 PENDING STATEMENT CHECK',
      detail: `No confirmation of code ${code} has reached the till yet. The code is locked to this receipt; check it against the M-Pesa statement before trusting the payment.`,
    };
  }
  return {
    status: '',
    tone: 'ok',
    glyph: 'check',
    label: 'Sale recorded',
    title: receipt,
    detail: code ? `Code ${code} is now locked to this receipt.` : 'Hand over the receipt.',
  };
}

