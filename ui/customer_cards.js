// Finding customer cards by what the cashier types: part of a name (or of
// another text member the caller names), or digits of the phone written in
// any of its Kenyan forms. Shared by the Customers screen and the counter.

function digits(text) {
  return String(text || '').replace(/\D/g, '');
}

// A Kenyan number without its country code or leading 0, so "0712 345 678"
// and "+254 712 345 678" compare alike.
export function nationalPhone(text) {
  return digits(text).replace(/^(254|0)/, '');
}

// The cards that match, in their order, those whose name starts with the
// text first. `members` are the text members searched besides the name.
export function matchCustomers(cards, text, members = []) {
  const q = String(text || '').trim().toLowerCase();
  if (!q) return [...cards];
  // A number typed (digits with spaces, +, - or brackets) is looked for in
  // the phones.
  const number = /^[\d\s+()-]+$/.test(q) && digits(q).length >= 3 ? nationalPhone(q) : '';
  const found = cards.filter(
    (c) =>
      ['name', ...members].some((m) => String(c[m] || '').toLowerCase().includes(q)) ||
      (number !== '' && nationalPhone(c.phone).includes(number)),
  );
  const starts = (c) => (String(c.name || '').toLowerCase().startsWith(q) ? 0 : 1);
  return found.sort((a, b) => starts(a) - starts(b));
}
