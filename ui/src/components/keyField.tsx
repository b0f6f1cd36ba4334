// A secret never shown on screen and never offered to autofill.
export function KeyField({ value, onInput }: { value: string; onInput(value: string): void }) {
  return (
    <label class="field grow">
      <span>API Key</span>
      <input type="password" autoComplete="off" value={value} onInput={(event) => onInput(event.currentTarget.value)} />
    </label>
  );
}
