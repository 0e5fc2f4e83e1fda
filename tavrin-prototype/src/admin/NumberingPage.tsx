import { useEffect, useState } from 'react';
import { Alert, Button, NumberInput, Paper, Stack, Table, Text, TextInput, Title } from '@mantine/core';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { api } from '../api/client';
import type { NumberingSettings } from '../api/types';
import { useAuth } from '../auth/AuthContext';
import { errorText, notifySuccess } from '../ui/errors';

export const FAMILIES = ['numbering', 'wpqr-numbering', 'asme-wps-numbering', 'asme-pqr-numbering', 'aws-wps-numbering', 'aws-pqr-numbering'];

function FamilyRow({ family, editable }: { family: string; editable: boolean }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const settings = useQuery({ queryKey: ['numbering', family], queryFn: () => api.get<NumberingSettings>(`/api/settings/${family}`) });
  const next = useQuery({ queryKey: ['next-number', family], queryFn: () => api.get<{ next_nr: string }>(`/api/settings/${family}/next`) });
  const [format, setFormat] = useState('');
  const [counter, setCounter] = useState<number>(1);
  useEffect(() => {
    if (settings.data) { setFormat(settings.data.format); setCounter(settings.data.counter); }
  }, [settings.data]);
  const save = useMutation({
    mutationFn: () => api.put<NumberingSettings>(`/api/settings/${family}`, { format, counter }),
    onSuccess: (saved) => {
      client.setQueryData(['numbering', family], saved);
      void client.invalidateQueries({ queryKey: ['next-number', family] });
      notifySuccess(t('ui.editor.saved'));
    },
  });
  const changed = settings.data && (format !== settings.data.format || counter !== settings.data.counter);
  return (
    <Table.Tr data-testid={`numbering-${family}`}>
      <Table.Td fw={500}>{t(`ui.numbering.families.${family.replace(/-/g, '_')}`)}</Table.Td>
      <Table.Td><TextInput value={format} onChange={(e) => setFormat(e.currentTarget.value)} readOnly={!editable} aria-label={t('ui.numbering.format')} /></Table.Td>
      <Table.Td><NumberInput size="xs" value={counter} min={1} allowDecimal={false} onChange={(v) => setCounter(Number(v) || 1)} readOnly={!editable} aria-label={t('ui.numbering.counter')} w={100} /></Table.Td>
      <Table.Td><Text ff="monospace" size="sm">{next.data?.next_nr}</Text></Table.Td>
      <Table.Td>
        {editable && <Button size="compact-xs" disabled={!changed} loading={save.isPending} onClick={() => save.mutate()}>{t('ui.common.save')}</Button>}
        {save.isError && <Text size="xs" c="red">{errorText(save.error)}</Text>}
      </Table.Td>
    </Table.Tr>
  );
}

export default function NumberingPage() {
  const { t } = useTranslation();
  const { can } = useAuth();
  const editable = can('settings.edit');
  return (
    <Stack maw={1100}>
      <Title order={2}>{t('ui.nav.numbering')}</Title>
      <Text size="sm" c="dimmed">{t('ui.numbering.hint')}</Text>
      {!editable && <Alert color="gray">{t('ui.settings.readOnly')}</Alert>}
      <Paper withBorder>
        <Table>
          <Table.Thead>
            <Table.Tr>
              <Table.Th>{t('ui.numbering.family')}</Table.Th>
              <Table.Th>{t('ui.numbering.format')}</Table.Th>
              <Table.Th>{t('ui.numbering.counter')}</Table.Th>
              <Table.Th>{t('ui.numbering.next')}</Table.Th>
              <Table.Th />
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {FAMILIES.map((f) => <FamilyRow key={f} family={f} editable={editable} />)}
          </Table.Tbody>
        </Table>
      </Paper>
    </Stack>
  );
}
