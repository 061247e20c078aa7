// The one rule for a personnel-number text, shared by the profile and the driver directory
// (the service checks the same): digits, several numbers split by "/", ",", ";" or blanks.
export const PERSONNEL_NUMBER_RULE = 'Табельный номер — только цифры; несколько номеров через /';

const NUMBER_TEXT = /^\d+(?:[ /,;]+\d+)*$/;

// The message for a text that breaks the rule, '' for a good one. Empty is good here:
// whether a number is required is the form's own business.
export function personnelNumberProblem(text) {
  const trimmed = String(text ?? '').trim();
  if (!trimmed || NUMBER_TEXT.test(trimmed)) return '';
  return PERSONNEL_NUMBER_RULE;
}
