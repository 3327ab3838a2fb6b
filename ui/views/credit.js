// The credit book: trusted customers buy on credit up to an approved limit
// and pay later. A credit beyond the limit is refused by the credit limit
// shield, whose message is shown as it comes.
import { call } from '../api.js';
import { busy, card, sectionHead } from '../components.js';
import { alertBox, button, changed, clear, field, h, icon, input, kes, money, parseAmount, select, table } from '../dom.js';

const view = { id: 'credit', label: 'Credit book', icon: 'book', mount, update };
export default view;

let ui = null;

// A chosen account shown above a form; cleared, the form finds the account
// by name or phone.
function accountChip(form) {
  const chip = h('div', { class: 'chip-row', hidden: true });
  form.accountID = 0;
  form.setAccount = (acc) => {
    clear(chip);
    form.accountID = acc ? Number(acc.id) : 0;
    chip.hidden = !acc;
    if (!acc) return;
    chip.append(
      h(
        'span',
        { class: 'chip' },
        icon('user'),
        h('strong', { text: acc.customerName }),
        h('span', { class: 'chip-meta', text: `Account #${acc.id} · owes ${kes(acc.balanceKES)} of ${kes(acc.creditLimitKES)}` }),
        h('button', { type: 'button', class: 'chip-x', 'aria-label': 'Clear the account', onclick: () => form.setAccount(null) }, icon('times')),
      ),
    );
  };
  return chip;
}

function mount(root, ctx) {
  ui = { ctx };
  // Credit sale.
  const s = {
    name: input({ name: 'credit-name', placeholder: 'Customer name' }),
    phone: input({ name: 'credit-phone', inputmode: 'tel', placeholder: '07XX XXX XXX' }),
    limit: input({ name: 'credit-limit', inputmode: 'decimal', class: 'num', placeholder: 'keep approved limit' }),
    amount: input({ name: 'credit-amount', inputmode: 'decimal', class: 'num', placeholder: '0.00' }),
    due: h('input', { type: 'date', name: 'credit-due' }),
    notes: input({ name: 'credit-notes', placeholder: 'What was taken' }),
  };
  const saleForm = h('form', { class: 'form', onsubmit: (e) => e.preventDefault() });
  const saleChip = accountChip(saleForm);
  const saleAlert = alertBox();
  const saleBtn = button('Record credit sale', { class: 'btn btn--primary', name: 'credit-sale' }, 'plus');
  saleForm.append(
    saleChip,
    h('div', { class: 'row' }, field('Customer', s.name, null, 'grow'), field('Phone', s.phone, null, 'grow')),
    h('div', { class: 'row' }, field('Amount on credit (KES)', s.amount, null, 'grow'), field('Approved limit (KES)', s.limit, 'Empty keeps the limit on file.', 'grow')),
    h('div', { class: 'row' }, field('Due date', s.due), field('Notes', s.notes, null, 'grow')),
    saleAlert,
    h('div', { class: 'form-actions' }, saleBtn),
  );
  saleBtn.addEventListener('click', () =>
    busy(saleBtn, async () => {
      saleAlert.hide();
      const reply = await call('/api/credit-sale', {
        accountID: saleForm.accountID,
        customerName: s.name.value.trim(),
        phone: s.phone.value.trim(),
        creditLimitKES: parseAmount(s.limit.value),
        amountKES: parseAmount(s.amount.value),
        dueDate: s.due.value,
        notes: s.notes.value.trim(),
      });
      if (!reply.ok) {
        const shield = /^CREDIT LIMIT SHIELD/.test(reply.error || '');
        saleAlert.show('error', reply.error || 'The credit sale was not recorded.', shield ? 'Refused by the credit limit shield' : null);
      } else {
        ctx.toast(`Credit recorded · new balance ${reply.balanceFormatted}`);
        saleAlert.show('ok', `New balance ${reply.balanceFormatted} on account #${reply.accountID}.`, 'Credit sale recorded');
        for (const k of ['amount', 'notes', 'limit']) s[k].value = '';
      }
      await ctx.refresh();
    }),
  );

  // Repayment.
  const p = {
    name: input({ name: 'pay-name', placeholder: 'Customer name' }),
    phone: input({ name: 'pay-phone', inputmode: 'tel', placeholder: '07XX XXX XXX' }),
    amount: input({ name: 'pay-amount', inputmode: 'decimal', class: 'num', placeholder: '0.00' }),
    mode: select(['Cash', 'M-Pesa', 'Bank'], { name: 'pay-mode' }),
    ref: input({ name: 'pay-ref', placeholder: 'M-Pesa code or reference', autocapitalize: 'characters' }),
    notes: input({ name: 'pay-notes' }),
  };
  const payForm = h('form', { class: 'form', onsubmit: (e) => e.preventDefault() });
  const payChip = accountChip(payForm);
  const payAlert = alertBox();
  const payBtn = button('Record repayment', { class: 'btn btn--primary', name: 'credit-pay' }, 'money');
  payForm.append(
    payChip,
    h('div', { class: 'row' }, field('Customer', p.name, null, 'grow'), field('Phone', p.phone, null, 'grow')),
    h('div', { class: 'row' }, field('Amount paid (KES)', p.amount, null, 'grow'), field('Paid by', p.mode)),
    h('div', { class: 'row' }, field('Reference', p.ref, null, 'grow'), field('Notes', p.notes, null, 'grow')),
    payAlert,
    h('div', { class: 'form-actions' }, payBtn),
  );
  payBtn.addEventListener('click', () =>
    busy(payBtn, async () => {
      payAlert.hide();
      const reply = await call('/api/credit-pay', {
        accountID: payForm.accountID,
        customerName: p.name.value.trim(),
        phone: p.phone.value.trim(),
        amountKES: parseAmount(p.amount.value),
        paymentMode: p.mode.value,
        mpesaCode: p.ref.value.trim(),
        notes: p.notes.value.trim(),
      });
      if (!reply.ok) payAlert.show('error', reply.error || 'The repayment was not recorded.');
      else {
        ctx.toast(`Repayment recorded · balance ${reply.balanceFormatted}`);
        payAlert.show('ok', `Balance now ${reply.balanceFormatted}.`, 'Repayment recorded');
        for (const k of ['amount', 'ref', 'notes']) p[k].value = '';
      }
      await ctx.refresh();
    }),
  );

  ui.pick = (acc, which) => {
    const [form, fields, focus] = which === 'pay' ? [payForm, p, p.amount] : [saleForm, s, s.amount];
    form.setAccount(acc);
    fields.name.value = acc.customerName;
    fields.phone.value = acc.phone || '';
    focus.focus();
    form.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
  };

  ui.summary = h('div', { class: 'summary-line' });
  ui.list = h('div', { class: 'list-host' });
  root.append(
    sectionHead('Credit book', 'Customers who take goods now and pay later, each within an approved limit.'),
    h('div', { class: 'two-col' }, card('Sell on credit', 'book', saleForm), card('Take a repayment', 'money', payForm)),
    card('Accounts', 'users', ui.summary, ui.list),
  );
}

function update(state) {
  if (!changed(ui, 'key', state.creditAccounts)) return;
  clear(ui.summary);
  ui.summary.append(h('span', null, 'Total owed to the shop ', h('strong', { text: kes(state.totalCreditBookKES ?? state.kpis.totalCreditBookKES) })));
  clear(ui.list);
  ui.list.append(
    table(
      [
        { label: 'Customer', cell: (a) => h('strong', { text: a.customerName }) },
        { label: 'Phone', cell: (a) => (a.phone ? `+${a.phone}` : '—') },
        { label: 'Limit', cell: (a) => money(a.creditLimitKES), class: 'amount' },
        { label: 'Balance', cell: (a) => h('span', { class: Number(a.balanceKES) > 0 ? 'danger strong' : 'good', text: money(a.balanceKES) }), class: 'amount' },
        { label: 'Due', cell: (a) => a.dueDate || '—', class: 'nowrap' },
        { label: 'Last activity', cell: (a) => h('span', { class: 'muted', text: a.lastActivity }) },
        {
          label: '',
          cell: (a) =>
            h(
              'div',
              { class: 'row-actions' },
              button('Credit', { class: 'btn btn--small', onclick: () => ui.pick(a, 'sale') }, 'plus'),
              button('Pay', { class: 'btn btn--small', onclick: () => ui.pick(a, 'pay') }, 'money'),
            ),
        },
      ],
      state.creditAccounts,
      'No credit accounts yet. The first credit sale to a customer opens one.',
      (a) => ({ dataset: { account: a.id } }),
    ),
  );
}
