// The M-Pesa inbox: confirmations that reached the till (unclaimed first),
// recording one by hand, turning an unclaimed one into a sale, and
// importing a downloaded statement.
import { call } from '../api.js';
import { busy, card, downloadLinks, openDialog, sectionHead } from '../components.js';
import {
  alertBox,
  button,
  changed,
  clear,
  codeInput,
  field,
  h,
  input,
  keepFocus,
  kes,
  localInputToStamp,
  money,
  parseAmount,
  pill,
  readFileText,
  select,
  table,
} from '../dom.js';

const view = { id: 'inbox', label: 'M-Pesa inbox', icon: 'inbox', mount, update, session: (perms, ctx) => showOwnerTools(ctx) };
export default view;

let ui = null;

function mount(root, ctx) {
  ui = { ctx };
  const f = {
    code: codeInput({ name: 'tx-code', placeholder: 'e.g. SGH7K2LM9P', class: 'code-input' }),
    amount: input({ name: 'tx-amount', inputmode: 'decimal', placeholder: '0.00', class: 'num' }),
    phone: input({ name: 'tx-phone', inputmode: 'tel', placeholder: '07XX XXX XXX' }),
    sender: input({ name: 'tx-sender', placeholder: 'M-Pesa Customer' }),
    time: h('input', { type: 'datetime-local', name: 'tx-time' }),
  };
  ui.f = f;
  const addAlert = alertBox();
  const addBtn = button('Record confirmation', { class: 'btn btn--primary', name: 'record-confirmation' }, 'plus');
  const addForm = h(
    'form',
    { class: 'form', onsubmit: (e) => e.preventDefault() },
    h('div', { class: 'row' }, field('M-Pesa code', f.code, null, 'grow'), field('Amount (KES)', f.amount)),
    h('div', { class: 'row' }, field('Phone', f.phone, null, 'grow'), field('Sender name', f.sender, null, 'grow')),
    field('Time of payment', f.time, 'Leave empty for now.'),
    addAlert,
    h('div', { class: 'form-actions' }, addBtn),
  );
  addForm.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && e.target.tagName === 'INPUT') {
      e.preventDefault();
      addBtn.click();
    }
  });
  addBtn.addEventListener('click', () =>
    busy(addBtn, async () => {
      addAlert.hide();
      const reply = await call('/api/mpesa/incoming', {
        txCode: f.code.value.trim(),
        phone: f.phone.value.trim(),
        senderName: f.sender.value.trim(),
        amountKES: parseAmount(f.amount.value),
        txTime: localInputToStamp(f.time.value),
      });
      if (!reply.ok) {
        addAlert.show(reply.duplicate ? 'warn' : 'error', reply.error || 'The confirmation was not recorded.', reply.duplicate ? 'Already recorded' : null);
      } else {
        ctx.toast(`Confirmation ${f.code.value.trim().toUpperCase()} recorded`);
        for (const el of Object.values(f)) el.value = '';
        f.code.focus();
      }
      await ctx.refresh();
    }),
  );

  // Statement import.
  const file = h('input', { type: 'file', accept: '.csv,text/csv,text/plain', name: 'mpesa-csv' });
  const importAlert = alertBox();
  const importBtn = button('Import statement', { class: 'btn', name: 'import-mpesa' }, 'upload');
  const templateBtn = button('Write blank templates', { class: 'btn btn--ghost', name: 'templates' }, 'download');
  importBtn.addEventListener('click', () =>
    busy(importBtn, async () => {
      importAlert.hide();
      const chosen = file.files && file.files[0];
      if (!chosen) {
        importAlert.show('error', 'Choose the statement CSV file first.');
        return;
      }
      let text;
      try {
        text = await readFileText(chosen);
      } catch (e) {
        importAlert.show('error', String(e.message || e));
        return;
      }
      const reply = await call('/api/import-mpesa-csv', { csvText: text });
      const counts = reply.added === undefined ? '' : `${reply.added} new confirmation(s) added, ${reply.autoVerified} waiting sale(s) verified, ${reply.dupes} already recorded.${skippedText(reply)}`;
      const form = reply.form === 'portal' ? 'M-Pesa portal statement' : 'template columns';
      if (!reply.ok) importAlert.show('error', [reply.error || 'The statement was not imported.', counts].filter(Boolean).join('\n'));
      else {
        importAlert.show(reply.added + reply.dupes === 0 && reply.skipped > 0 ? 'warn' : 'ok', counts, `Statement imported (${form})`);
        file.value = '';
      }
      await ctx.refresh();
    }),
  );
  templateBtn.addEventListener('click', () => writeTemplates(templateBtn, importAlert));

  ui.list = h('div', { class: 'list-host' });
  ui.summary = h('div', { class: 'summary-line' });
  root.append(
    sectionHead('M-Pesa inbox', 'Every confirmation that reached the till or paybill: pushed by M-Pesa, typed here, or imported from a statement.'),
    (ui.ownerTools = h(
      'div',
      { class: 'two-col' },
      card('Record a confirmation by hand', 'keyboard-o', addForm),
      card(
        'Import an M-Pesa statement',
        'upload',
        h('p', { class: 'card-note', text: 'The statement downloaded from the M-Pesa business portal, or a CSV with the columns ReceiptNo, CompletionTime, CustomerPhone, CustomerName, AmountKES. Waiting sales with those codes are verified automatically.' }),
        field('Statement file (CSV)', file),
        importAlert,
        h('div', { class: 'form-actions' }, importBtn, templateBtn),
      ),
    )),
    card('Confirmations', 'list', ui.summary, ui.list),
  );
  showOwnerTools(ctx);
}

// The lines an import passed over, with the first few reasons.
export function skippedText(reply) {
  if (!reply.skipped) return '';
  const reasons = (reply.skipReasons || []).join('; ');
  const more = reply.skipped > (reply.skipReasons || []).length ? '; ...' : '';
  return `\n${reply.skipped} line(s) skipped: ${reasons}${more}`;
}

export async function writeTemplates(btn, alert) {
  return busy(btn, async () => {
    alert.hide();
    const reply = await call('/api/templates', {});
    if (!reply.ok) alert.show('error', reply.error || 'The templates were not written.');
    else {
      alert.show('ok', `M-Pesa: ${reply.mpesaTemplate}\neTIMS: ${reply.etimsTemplate}`, 'Templates written on this computer');
      alert.append(
        downloadLinks([
          ['M-Pesa template', reply.mpesaTemplate],
          ['eTIMS template', reply.etimsTemplate],
        ]),
      );
    }
  });
}

// A typed confirmation or an imported statement can make any code
// "verified": only those who hold the settings right are offered them.
function showOwnerTools(ctx) {
  if (ui && ui.ownerTools) ui.ownerTools.hidden = !ctx.can('canManageSettings');
}

function update(state) {
  const rows = state.inbox;
  if (!changed(ui, 'key', rows)) return;
  keepFocus(ui.list, () => drawList(state, rows));
}

function drawList(state, rows) {
  const k = state.kpis;
  clear(ui.summary);
  ui.summary.append(
    h('span', null, 'Received ', h('strong', { text: kes(k.mpesaInboxTotalKES) })),
    h('span', null, 'Unclaimed ', h('strong', { text: `${Number(k.unclaimedMpesaCount) || 0} · ${kes(k.unclaimedMpesaKES)}` })),
  );
  clear(ui.list);
  ui.list.append(
    table(
      [
        { label: 'Code', cell: (r) => h('span', { class: 'mono strong', text: r.txCode }) },
        { label: 'Time', cell: (r) => r.txTime, class: 'nowrap' },
        { label: 'From', cell: (r) => h('span', null, h('span', { text: r.senderName }), h('span', { class: 'muted block', text: `+${r.phone}` })) },
        { label: 'Amount', cell: (r) => money(r.amountKES), class: 'amount' },
        { label: 'Status', cell: (r) => (r.status === 'UNCLAIMED' ? pill('Unclaimed', 'warn') : pill('Linked', 'ok')) },
        {
          label: 'Receipt',
          cell: (r) =>
            r.status === 'UNCLAIMED'
              ? button('Create sale', { class: 'btn btn--small btn--primary', name: 'claim', onclick: () => claim(r) }, 'plus')
              : h('span', { class: 'mono', text: r.linkedSaleNo }),
        },
      ],
      rows,
      'No M-Pesa confirmations yet. They appear here as soon as M-Pesa pushes them, or when you record or import them.',
      (r) => ({ dataset: { code: r.txCode, status: r.status } }),
    ),
  );
}

// Turns an unclaimed confirmation into a sale.
function claim(row) {
  const desc = input({ name: 'claim-desc', placeholder: 'Counter Sale (Matched from M-Pesa)' });
  const etims = input({ name: 'claim-etims', placeholder: 'optional', autocapitalize: 'characters' });
  const tax = select([['16', 'VAT 16% (standard)'], ['0', 'No VAT (0%)']], { name: 'claim-tax' });
  const alert = alertBox();
  const go = button('Create sale and receipt', { class: 'btn btn--primary', name: 'claim-confirm' }, 'check');
  const { body, footer, close } = openDialog({
    title: `Create a sale from ${row.txCode}`,
    subtitle: `${kes(row.amountKES)} from ${row.senderName} (+${row.phone})`,
    className: 'sheet--form',
  });
  body.append(field('What was sold', desc), h('div', { class: 'row' }, field('eTIMS invoice no.', etims, null, 'grow'), field('VAT', tax)), alert);
  footer.append(go);
  desc.focus();
  go.addEventListener('click', () =>
    busy(go, async () => {
      alert.hide();
      const reply = await call('/api/claim-mpesa', {
        inboxID: Number(row.id),
        itemsDesc: desc.value.trim(),
        etimsCuNo: etims.value.trim(),
        taxRate: Number(tax.value),
      });
      if (!reply.ok) {
        alert.show('error', reply.error || 'The sale was not created.');
        await ui.ctx.refresh();
        return;
      }
      close();
      ui.ctx.toast(`Sale ${reply.saleNo} created from ${row.txCode}`);
      ui.ctx.showReceipt({ saleNo: reply.saleNo, officialHTML: reply.officialHTML, thermal80mm: reply.thermal80mm });
      await ui.ctx.refresh();
    }),
  );
}
