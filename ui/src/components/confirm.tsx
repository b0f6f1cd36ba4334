import { useEffect, useRef } from 'preact/hooks';

// A question asked by the page itself, in its language and look: the web view's own
// confirm() is an English box titled with the page's address.
export function ConfirmDialog({ question, confirm, onAnswer }: { question: string; confirm: string; onAnswer(yes: boolean): void }) {
  const dialog = useRef<HTMLDialogElement>(null);
  useEffect(() => dialog.current?.showModal(), []);
  return (
    <dialog
      ref={dialog}
      class="confirm"
      aria-label={question}
      onCancel={(event) => {
        event.preventDefault();
        onAnswer(false);
      }}
    >
      <p class="confirm-question">{question}</p>
      <div class="button-row">
        <span class="spacer" />
        <button type="button" class="button" autoFocus onClick={() => onAnswer(false)}>
          取消
        </button>
        <button type="button" class="button danger" onClick={() => onAnswer(true)}>
          {confirm}
        </button>
      </div>
    </dialog>
  );
}
