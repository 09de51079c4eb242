// Reporting a community sound or board: the report dialog, then a message once it was sent.
import { failed, type FlowContext } from './flow-context';

export type ReportTarget = { kind: 'sound'; id: string; name: string } | { kind: 'board'; id: string };

export function createReportFlow({ t, actions, setDialog }: FlowContext) {
  return (target: ReportTarget): void =>
    setDialog({
      kind: 'report',
      send: async (reason, note) => {
        const result = await actions.report(target, reason, note);
        if (result.ok)
          setDialog({ kind: 'message', title: t('community.reportSentTitle'), body: t('soundboard.reportSent') });
        else if (result.code === 'sound_not_found') return failed(t, 'soundboard.reportUnavailable');
        else
          return failed(
            t,
            result.code === 'too_many_reports' ? 'community.errorRateLimited' : 'community.errorGeneric',
          );
        return { ok: true };
      },
    });
}
