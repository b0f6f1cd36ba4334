// Turns the hold button's pressed state into "ptt_down" / "ptt_up". Only changes are
// sent, in order, and each waits for the previous answer, so a quick tap still reaches
// the studio as exactly one press followed by one release.
export class HoldSequencer {
  private wanted = false;
  private sent = false;
  private sending = false;

  constructor(private readonly send: (action: 'ptt_down' | 'ptt_up') => Promise<unknown>) {}

  set(pressed: boolean): void {
    this.wanted = pressed;
    void this.pump();
  }

  private async pump(): Promise<void> {
    if (this.sending) return;
    this.sending = true;
    try {
      while (this.sent !== this.wanted) {
        this.sent = this.wanted;
        await this.send(this.sent ? 'ptt_down' : 'ptt_up');
      }
    } finally {
      this.sending = false;
    }
  }
}
