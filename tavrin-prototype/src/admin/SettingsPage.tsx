import { useEffect, useState } from 'react';
import { Alert, Button, FileButton, Group, Image, Paper, SegmentedControl, Select, SimpleGrid, Stack, Text, TextInput, Textarea, Title } from '@mantine/core';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { api } from '../api/client';
import { useAuth } from '../auth/AuthContext';
import { errorText, notifySuccess } from '../ui/errors';

/** Fields whose suggestions the company maintains (the WPS editor offers them). */
export const OPTION_FIELDS = [
  'schweissprozess', 'nahtart', 'produkttyp', 'bewertungsgruppe', 'schweissposition', 'grundwerkstoff_1', 'grundwerkstoff_2',
  'grundwerkstoff_1_gruppe', 'werkstoffdicke', 'auftragnehmer', 'schweissaufsicht', 'pruefer', 'ort', 'vorwaerm_temperatur',
  'zwischenlagen_temperatur', 'vorwaerm_messmethode', 'schweisser_qualifikation',
];

function FieldOptions({ editable }: { editable: boolean }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [field, setField] = useState<string>(OPTION_FIELDS[0]);
  const key = `wps.${field}`;
  const options = useQuery({ queryKey: ['field-options', key], queryFn: () => api.get<{ options: string[] }>(`/api/settings/field-options/${key}`) });
  const [text, setText] = useState('');
  useEffect(() => setText((options.data?.options ?? []).join('\n')), [options.data]);
  const save = useMutation({
    mutationFn: () => api.put<{ options: string[] }>(`/api/settings/field-options/${key}`, { options: text.split('\n').map((s) => s.trim()).filter(Boolean) }),
    onSuccess: (saved) => { client.setQueryData(['field-options', key], saved); notifySuccess(t('ui.editor.saved')); },
  });
  const label = (f: string) => t(`doc.fields.${f}`, { defaultValue: f === 'grundwerkstoff_1_gruppe' ? t('doc.fields.werkstoffgruppe') : f === 'vorwaerm_messmethode' ? t('doc.fields.messmethode') : f });
  return (
    <Stack gap="xs">
      <Select label={t('ui.settings.field')} data={OPTION_FIELDS.map((f) => ({ value: f, label: label(f) }))} value={field} onChange={(v) => v && setField(v)} allowDeselect={false} searchable />
      <Textarea label={t('ui.settings.options')} description={t('ui.settings.optionsHint')} value={text} onChange={(e) => setText(e.currentTarget.value)} autosize minRows={6} maxRows={14} readOnly={!editable} data-testid="field-options" />
      {save.isError && <Alert color="red">{errorText(save.error)}</Alert>}
      {editable && <Group><Button size="xs" onClick={() => save.mutate()} loading={save.isPending}>{t('ui.common.save')}</Button></Group>}
    </Stack>
  );
}

export default function SettingsPage() {
  const { t } = useTranslation();
  const { can } = useAuth();
  const editable = can('settings.edit');
  const client = useQueryClient();
  const info = useQuery({ queryKey: ['company-info'], queryFn: () => api.get<{ company_name: string }>('/api/settings/company-info') });
  const logo = useQuery({ queryKey: ['logo'], queryFn: () => api.get<{ logo_data: string | null }>('/api/settings/logo') });
  const units = useQuery({ queryKey: ['units'], queryFn: () => api.get<{ unit_system: string }>('/api/settings/units') });
  const [name, setName] = useState('');
  useEffect(() => setName(info.data?.company_name ?? ''), [info.data]);

  const saveName = useMutation({
    mutationFn: () => api.put('/api/settings/company-info', { company_name: name }),
    onSuccess: () => { void client.invalidateQueries({ queryKey: ['company-info'] }); notifySuccess(t('ui.editor.saved')); },
  });
  const upload = useMutation({
    mutationFn: (file: File) => api.upload<{ logo_data: string }>('/api/settings/logo', file),
    onSuccess: (answer) => client.setQueryData(['logo'], answer),
  });
  const removeLogo = useMutation({
    mutationFn: () => api.del('/api/settings/logo'),
    onSuccess: () => client.setQueryData(['logo'], { logo_data: null }),
  });
  const saveUnits = useMutation({
    mutationFn: (unit_system: string) => api.put<{ unit_system: string }>('/api/settings/units', { unit_system }),
    onSuccess: (answer) => { client.setQueryData(['units'], answer); notifySuccess(t('ui.editor.saved')); },
  });

  return (
    <Stack maw={1100}>
      <Title order={2}>{t('ui.nav.settings')}</Title>
      {!editable && <Alert color="gray">{t('ui.settings.readOnly')}</Alert>}
      <SimpleGrid cols={{ base: 1, md: 2 }}>
        <Paper withBorder p="md">
          <Stack gap="xs">
            <Title order={5}>{t('ui.settings.company')}</Title>
            <TextInput label={t('ui.settings.companyName')} value={name} onChange={(e) => setName(e.currentTarget.value)} readOnly={!editable} data-testid="company-name" />
            {saveName.isError && <Alert color="red">{errorText(saveName.error)}</Alert>}
            {editable && <Group><Button size="xs" onClick={() => saveName.mutate()} loading={saveName.isPending}>{t('ui.common.save')}</Button></Group>}
            <Title order={5} mt="md">{t('ui.settings.units')}</Title>
            <SegmentedControl value={units.data?.unit_system ?? 'metric'} disabled={!editable} onChange={(v) => saveUnits.mutate(v)}
              data={[{ value: 'metric', label: t('ui.settings.metric') }, { value: 'imperial', label: t('ui.settings.imperial') }]} />
            <Text size="xs" c="dimmed">{t('ui.settings.unitsHint')}</Text>
          </Stack>
        </Paper>
        <Paper withBorder p="md">
          <Stack gap="xs">
            <Title order={5}>{t('ui.settings.logo')}</Title>
            {logo.data?.logo_data ? <Image src={logo.data.logo_data} alt="" mah={120} w="auto" fit="contain" data-testid="logo" /> : <Text size="sm" c="dimmed">{t('ui.settings.noLogo')}</Text>}
            {(upload.isError || removeLogo.isError) && <Alert color="red">{errorText(upload.error ?? removeLogo.error)}</Alert>}
            {editable && (
              <Group gap="xs">
                <FileButton onChange={(f) => f && upload.mutate(f)} accept="image/png,image/jpeg,image/bmp,image/gif,image/tiff">
                  {(props) => <Button size="xs" variant="default" {...props} loading={upload.isPending}>{t('ui.settings.uploadLogo')}</Button>}
                </FileButton>
                {logo.data?.logo_data && <Button size="xs" variant="subtle" color="red" onClick={() => removeLogo.mutate()}>{t('ui.common.delete')}</Button>}
              </Group>
            )}
            <Text size="xs" c="dimmed">{t('ui.settings.logoHint')}</Text>
          </Stack>
        </Paper>
      </SimpleGrid>
      <Paper withBorder p="md">
        <Title order={5} mb="xs">{t('ui.settings.fieldOptions')}</Title>
        <FieldOptions editable />
      </Paper>
    </Stack>
  );
}
