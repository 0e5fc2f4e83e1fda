import { useEffect, useState } from 'react';
import { Badge, Button, Group, Modal, Stack, Text, TextInput } from '@mantine/core';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { api } from '../api/client';
import { notifyError, notifySuccess } from '../ui/errors';
import { parseQualDate, todayText, type Qualification } from './welderTypes';

const NO_SHRINK = { flexShrink: 0, overflow: 'visible' } as const;

/** Expired / expires soon, judged in the browser's day; the reminder list carries the server's grading. */
export function ValidityBadge({ validTo }: { validTo: string | null }) {
  const { t } = useTranslation();
  const end = parseQualDate(validTo);
  if (!end) return null;
  const today = new Date();
  today.setHours(0, 0, 0, 0);
  const days = Math.round((end.getTime() - today.getTime()) / 86_400_000);
  if (days <= 0) return <Badge size="xs" color="red" variant="light" style={NO_SHRINK}>{t('ui.reminders.severity.expired')}</Badge>;
  if (days <= 90) return <Badge size="xs" color="orange" variant="light" style={NO_SHRINK}>{t('ui.reminders.daysLeft', { count: days })}</Badge>;
  return null;
}

/** Date and confirming body of a six-monthly confirmation, for one or several qualifications. */
export function ConfirmFields({ date, body, setDate, setBody }: { date: string; body: string; setDate: (v: string) => void; setBody: (v: string) => void }) {
  const { t } = useTranslation();
  return (
    <Stack gap="xs">
      <Text size="sm" c="dimmed">{t('qualification.confirmationNote')}</Text>
      <TextInput label={t('common.date')} description={t('ui.qualifications.dateForm')} value={date} onChange={(e) => setDate(e.currentTarget.value)} data-field="confirm-date"
        error={date && !parseQualDate(date) ? t('ui.qualifications.dateForm') : undefined} />
      <TextInput label={t('qualification.fields.confirming_body')} value={body} onChange={(e) => setBody(e.currentTarget.value)} data-field="confirm-body" />
    </Stack>
  );
}

/** Everything that shows a qualification's dates after one of them changed by renewal or confirmation. */
export function useQualificationRefresh() {
  const client = useQueryClient();
  return (changed?: Qualification) => {
    if (changed) client.setQueryData(['qualification', changed.id], changed);
    for (const key of ['qualifications', 'qualification', 'reminders', 'due-confirmations'])
      if (!changed || key !== 'qualification') void client.invalidateQueries({ queryKey: [key] });
  };
}

export function BatchConfirmDialog({ ids, onClose }: { ids: number[]; onClose: (confirmed: boolean) => void }) {
  const { t } = useTranslation();
  const refresh = useQualificationRefresh();
  const [date, setDate] = useState(todayText());
  const [body, setBody] = useState('');
  useEffect(() => { if (ids.length) setDate(todayText()); }, [ids.length]);
  const confirm = useMutation({
    mutationFn: () => api.post<{ confirmed: number }>('/api/qualifications/batch-confirm', { qualification_ids: ids, date: date.trim(), confirming_body: body }),
    onSuccess: (r) => {
      notifySuccess(t('ui.qualifications.confirmedCount', { count: r.confirmed }));
      refresh();
      onClose(true);
    },
    onError: (e) => notifyError(e),
  });
  return (
    <Modal opened={ids.length > 0} onClose={() => onClose(false)} title={t('ui.qualifications.confirmTitle', { count: ids.length })}>
      <ConfirmFields date={date} body={body} setDate={setDate} setBody={setBody} />
      <Group justify="flex-end" mt="md">
        <Button variant="default" onClick={() => onClose(false)}>{t('ui.common.cancel')}</Button>
        <Button disabled={!parseQualDate(date)} loading={confirm.isPending} onClick={() => confirm.mutate()} data-testid="confirm-submit">{t('ui.qualifications.confirm')}</Button>
      </Group>
    </Modal>
  );
}
