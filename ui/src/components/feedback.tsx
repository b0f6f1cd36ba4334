import { useCallback, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { Answered } from '../channel';

export interface Feedback {
  text: string;
  error: boolean;
}

// Says a result on the line of its control; an empty text clears the line.
export type Say = (text: string, error?: boolean) => void;

// The result of a control (a refused save, a key stored, a clone done), kept next to the
// control itself: the user is looking there, however far down the view that is.
export function useFeedback(): [Feedback | null, Say] {
  const [feedback, setFeedback] = useState<Feedback | null>(null);
  const say = useCallback<Say>((text, error = false) => setFeedback(text === '' ? null : { text, error }), []);
  return [feedback, say];
}

// A save that went through clears the line; a refused one says why.
export function sayAnswer(say: Say, answered: Answered): void {
  if (answered.accepted) say('');
  else if (answered.error !== '') say(answered.error, true);
}

// Scrolled into view when it appears, should the control sit at the bottom edge.
export function FeedbackLine({ feedback }: { feedback: Feedback | null }) {
  const line = useRef<HTMLParagraphElement>(null);
  useLayoutEffect(() => line.current?.scrollIntoView({ block: 'nearest' }), [feedback]);
  if (!feedback) return null;
  return (
    <p ref={line} class={feedback.error ? 'feedback error' : 'feedback'} role="status">
      {feedback.text}
    </p>
  );
}
