import { useEffect, useMemo, useState } from 'react';
import { ActionIcon, Alert, Anchor, Autocomplete, Badge, Button, FileButton, Group, Menu, Modal, Paper, Stack, Table, Text, TextInput, Title } from '@mantine/core';
import { useHotkeys } from '@mantine/hooks';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { Link, useNavigate, useParams, useSearchParams } from 'react-router-dom';
import { useTranslation } from 'react-i18next';
import { api, requestBlob, saveBlob } from '../api/client';
import type { DocumentRow, Item, Paged, Status, Wpqr, WpqrAttachment } from '../api/types';
import { useAuth } from '../auth/AuthContext';
import { errorText, fieldError, notifyError, notifySuccess } from '../ui/errors';
import { StatusBadge, formatDate } from '../ui/StatusBadge';
import { useUnsavedGuard } from '../ui/useUnsavedGuard';
import { useRecordDraft } from './editorState';
import { BoolField, EditorContext, Field, ListField, LogoField, textOf, useEditor } from './fields';
import { ItemTable } from './ItemTable';
import { PdfActions } from './PdfActions';
import { Section } from './Section';
import { STATUS_STEPS } from './WpsEditor';

const READ_ONLY_KEYS = ['id', 'created_at', 'updated_at', 'document_count', 'pwps_approved', 'rwt_approved', 'status'];
const STANDARDS = ['EN ISO 15614-1', 'EN ISO 15614-2', 'EN ISO 15614-3', 'EN ISO 15614-5', 'EN ISO 15614-6', 'EN ISO 15614-7', 'EN ISO 15614-8', 'EN ISO 15614-11', 'EN ISO 15614-12', 'EN ISO 15614-13', 'EN ISO 15613'];

/** A pWPS or weld-test record named by number, with a link to it once it exists. */
function ReferenceField({ name, type, approved }: { name: 'pwps_ref' | 'record_of_weld_test_ref'; type: 'pwps' | 'rwt'; approved: boolean }) {
  const { t } = useTranslation();
  const [values, set, readOnly, error] = useEditorValues();
  const text = textOf(values[name]);
  const candidates = useQuery({
    queryKey: ['wps-numbers', type, text],
    queryFn: () => api.get<Paged<DocumentRow>>('/api/documents/wps', { search: text, page_size: 50 }),
  });
  const rows = (candidates.data?.items ?? []).filter((r) => r.kind === 'wps' && r.document_type === type);
  const match = rows.find((r) => r.doc_nr === text.trim());
  return (
    <Stack gap={2}>
      <Autocomplete label={t(`wpqr.fields.${name}`)} value={text} readOnly={readOnly} error={fieldError(error, name)} data={[...new Set(rows.map((r) => r.doc_nr))]}
        onChange={(v) => set(name, v)} data-field={name} comboboxProps={{ withinPortal: true }} />
      {text.trim() !== '' && (
        <Group gap={6}>
          {match ? <Anchor component={Link} to={`/wps/${match.id}`} size="xs">{t('ui.wpqr.open', { number: match.doc_nr })}</Anchor> : <Text size="xs" c="orange">{t('ui.wpqr.notFound')}</Text>}
          {approved && <Badge size="xs" color="green" variant="light">{t('app.status.approved')}</Badge>}
        </Group>
      )}
    </Stack>
  );
}

function useEditorValues(): [Record<string, unknown>, (k: string, v: unknown) => void, boolean, unknown] {
  const e = useEditor();
  return [e.values, e.set, e.readOnly, e.error];
}

function Attachments({ id, canEdit, canDelete }: { id: number; canEdit: boolean; canDelete: boolean }) {
  const { t, i18n } = useTranslation();
  const client = useQueryClient();
  const list = useQuery({ queryKey: ['wpqr-docs', id], queryFn: () => api.get<WpqrAttachment[]>(`/api/wpqr/${id}/documents`) });
  const refresh = () => { void client.invalidateQueries({ queryKey: ['wpqr-docs', id] }); void client.invalidateQueries({ queryKey: ['wpqr', id] }); };
  const upload = useMutation({ mutationFn: (file: File) => api.upload(`/api/wpqr/${id}/documents`, file), onSuccess: refresh, onError: (e) => notifyError(e) });
  const remove = useMutation({ mutationFn: (doc: number) => api.del(`/api/wpqr/${id}/documents/${doc}`), onSuccess: refresh, onError: (e) => notifyError(e) });
  async function download(doc: WpqrAttachment) {
    try {
      const { blob } = await requestBlob(`/api/wpqr/${id}/documents/${doc.id}/download`);
      saveBlob(blob, doc.original_name);
    } catch (e) {
      notifyError(e);
    }
  }
  return (
    <Stack gap="xs" data-testid="attachments">
      <Table withTableBorder>
        <Table.Tbody>
          {(list.data ?? []).map((doc) => (
            <Table.Tr key={doc.id} data-testid="attachment">
              <Table.Td><Anchor size="sm" onClick={() => void download(doc)}>{doc.original_name}</Anchor></Table.Td>
              <Table.Td><Text size="xs" c="dimmed">{doc.file_size != null ? `${(doc.file_size / 1024).toFixed(1)} KB` : ''}</Text></Table.Td>
              <Table.Td><Text size="xs" c="dimmed">{formatDate(doc.created_at, i18n.language)}</Text></Table.Td>
              <Table.Td w={40}>{canDelete && <ActionIcon size="sm" variant="subtle" color="red" onClick={() => remove.mutate(doc.id)} aria-label={t('ui.common.delete')}>✕</ActionIcon>}</Table.Td>
            </Table.Tr>
          ))}
          {list.isSuccess && list.data.length === 0 && <Table.Tr><Table.Td colSpan={4}><Text size="xs" c="dimmed">{t('ui.wpqr.noAttachments')}</Text></Table.Td></Table.Tr>}
        </Table.Tbody>
      </Table>
      {canEdit && (
        <Group>
          <FileButton onChange={(f) => f && upload.mutate(f)}>
            {(props) => <Button size="xs" variant="default" {...props} loading={upload.isPending} data-testid="attachment-upload">{t('ui.wpqr.upload')}</Button>}
          </FileButton>
          <Text size="xs" c="dimmed">{t('ui.wpqr.uploadHint')}</Text>
        </Group>
      )}
    </Stack>
  );
}

export default function WpqrEditor() {
  const { id: idParam } = useParams();
  const [search] = useSearchParams();
  const isNew = idParam === 'new';
  const id = isNew ? null : Number(idParam);
  const { t } = useTranslation();
  const { can } = useAuth();
  const navigate = useNavigate();
  const client = useQueryClient();
  const draft = useRecordDraft(null);
  const guard = useUnsavedGuard(draft.dirty);
  const [error, setError] = useState<unknown>(null);
  const [confirmDelete, setConfirmDelete] = useState(false);

  const record = useQuery({ queryKey: ['wpqr', id], queryFn: () => api.get<Wpqr>(`/api/wpqr/${id}`), enabled: id !== null });
  const next = useQuery({ queryKey: ['next-number', 'wpqr-numbering'], queryFn: () => api.get<{ next_nr: string }>('/api/settings/wpqr-numbering/next'), enabled: isNew, staleTime: 0 });
  useEffect(() => { if (record.data) draft.load(record.data as Record<string, unknown>); }, [record.data, draft.load]);
  useEffect(() => {
    if (isNew && next.data && draft.original === null) {
      const folder = search.get('folder');
      draft.load({ standard: 'EN ISO 15614-1', wpqr_nr: next.data.next_nr, revision: '0', approval_test_ped: false, folder_id: folder ? Number(folder) : null });
    }
  }, [isNew, next.data, draft.original, draft.load, search]);

  const values = draft.values;
  const status = textOf(values.status) || 'draft';
  // The server keeps an approved WPQR unchanged unless the same request leaves "approved".
  const frozen = !isNew && status === 'approved';
  const readOnly = frozen || (isNew ? !can('documents.create') : !can('documents.edit'));

  const save = useMutation({
    mutationFn: async (target?: Status) => {
      if (isNew) return api.post<Wpqr>('/api/wpqr', Object.fromEntries(Object.entries(values).filter(([k]) => !READ_ONLY_KEYS.includes(k))));
      const body: Record<string, unknown> = {};
      for (const key of draft.changes) if (!READ_ONLY_KEYS.includes(key)) body[key] = values[key];
      if (target) body.status = target;
      return api.put<Wpqr>(`/api/wpqr/${id}`, body);
    },
    onSuccess: (saved) => {
      setError(null);
      draft.load(saved as Record<string, unknown>);
      client.setQueryData(['wpqr', saved.id], saved);
      void client.invalidateQueries({ queryKey: ['documents'] });
      void client.invalidateQueries({ queryKey: ['stats'] });
      notifySuccess(t('ui.editor.saved'));
      if (isNew) {
        guard.release();
        navigate(`/wpqr/${saved.id}`, { replace: true });
      }
    },
    onError: (e) => { setError(e); notifyError(e, t('ui.editor.saveFailed')); },
  });
  const duplicate = useMutation({
    mutationFn: () => api.post<Wpqr>(`/api/wpqr/${id}/duplicate`),
    onSuccess: (copy) => { void client.invalidateQueries({ queryKey: ['documents'] }); notifySuccess(t('ui.editor.duplicated', { number: copy.wpqr_nr })); guard.release(); navigate(`/wpqr/${copy.id}`); },
    onError: (e) => notifyError(e),
  });
  const remove = useMutation({
    mutationFn: () => api.del(`/api/wpqr/${id}`),
    onSuccess: () => { void client.invalidateQueries({ queryKey: ['documents'] }); guard.release(); navigate('/documents?tab=wpqr'); },
    onError: (e) => notifyError(e),
  });
  const canSave = !readOnly && (isNew || draft.dirty) && !save.isPending;
  useHotkeys([['mod+S', () => canSave && save.mutate(undefined)]], []);
  const editor = useMemo(() => ({ values, set: draft.set, error, readOnly, optionsPrefix: 'wpqr.' }), [values, draft.set, error, readOnly]);

  if (record.isError) return <Alert color="red">{errorText(record.error)}</Alert>;
  if (draft.original === null) return <Text c="dimmed">{t('ui.common.loading')}</Text>;
  const L = (key: string) => t(`wpqr.fields.${key}`);
  const F = (name: string, label?: string) => <Field name={name} label={label ?? L(name)} />;
  const range = (base: string, label: string) => (
    <>
      <Field name={`${base}_min`} label={`${label} ${t('common.from')}`} options={false} />
      <Field name={`${base}_max`} label={`${label} ${t('common.to')}`} options={false} />
    </>
  );
  const rows = (key: string) => (values[key] as Item[] | null) ?? [];
  const table = (key: string, columns: [string, string][], testId: string) => (
    <ItemTable columns={columns.map(([k, label]) => ({ key: k, label: t(label) }))} rows={rows(key)} onChange={(r) => draft.set(key, r)} readOnly={readOnly}
      error={error} errorPrefix={key} newRow={() => Object.fromEntries(columns.map(([k]) => [k, '']))} testId={testId} />
  );
  const requirement = (values.tensile_requirement as Record<string, string> | null) ?? {};
  const number = textOf(values.wpqr_nr);

  return (
    <EditorContext.Provider value={editor}>
      {guard.dialog}
      <Stack gap="sm" pb="xl">
        <Paper withBorder p="sm" pos="sticky" top={52} style={{ zIndex: 5 }}>
          <Group justify="space-between" gap="xs">
            <Group gap="sm">
              <Title order={3} maw={520} style={{ overflowWrap: "anywhere" }} data-testid="editor-title">{number || t('ui.editor.noNumber')}</Title>
              <Badge variant="outline">WPQR · {textOf(values.standard)}</Badge>
              {!isNew && <StatusBadge status={status} />}
              {draft.dirty && <Badge color="orange" variant="dot">{t('ui.editor.unsaved')}</Badge>}
            </Group>
            <Group gap="xs">
              {!isNew && STATUS_STEPS.filter((s) => s.status !== status && can(s.permission)).map((s) => (
                <Button key={s.status} size="xs" variant="light" onClick={() => save.mutate(s.status)} data-testid={`status-${s.status}`}>
                  {t('ui.editor.setStatus', { status: t(`app.status.${s.status}`) })}
                </Button>
              ))}
              {!isNew && can('documents.create') && <Button size="xs" variant="default" disabled={draft.dirty} onClick={() => duplicate.mutate()}>{t('ui.editor.duplicate')}</Button>}
              {!isNew && <PdfActions path={`/api/wpqr/${id}/pdf`} fallbackName={number || 'WPQR'} disabled={draft.dirty} />}
              {!isNew && can('documents.delete') && (
                <Menu><Menu.Target><Button size="xs" variant="subtle" color="red">{t('ui.common.delete')}</Button></Menu.Target>
                  <Menu.Dropdown><Menu.Item color="red" onClick={() => setConfirmDelete(true)}>{t('ui.editor.deleteTitle')}</Menu.Item></Menu.Dropdown></Menu>
              )}
              {!readOnly && <Button size="xs" onClick={() => save.mutate(undefined)} disabled={!canSave} data-testid="save">{t('ui.common.save')} (Ctrl+S)</Button>}
            </Group>
          </Group>
          {frozen && <Alert color="green" mt="xs" py={6}>{t('ui.wpqr.frozen')}</Alert>}
          {!frozen && readOnly && <Alert color="gray" mt="xs" py={6} data-testid="read-only">{t('ui.editor.readOnly')}</Alert>}
        </Paper>

        <Section title={t('wpqr.sections.allgemein')}>
          <Autocomplete label={L('standard')} value={textOf(values.standard)} data={STANDARDS} onChange={(v) => draft.set('standard', v)} readOnly={readOnly} error={fieldError(error, 'standard')} required />
          <TextInput label={L('wpqr_nr')} value={number} onChange={(e) => draft.set('wpqr_nr', e.currentTarget.value)} readOnly={readOnly} error={fieldError(error, 'wpqr_nr')} required data-field="wpqr_nr" />
          <Field name="revision" label={L('revision')} options={false} />
          <Field name="revision_date" label={L('revision_date')} options={false} />
          {F('reference')}
          {F('manufacturer')}
          {F('address')}
          <ListField name="referred_standards" label={L('referred_standards')} />
          {F('notified_body')}
          {F('examining_body')}
          {F('reference_specification')}
          <Field name="date_of_issue" label={L('date_of_issue')} options={false} />
          {F('testing_level')}
          {F('test_reference')}
          {F('delivery_condition')}
          <BoolField name="approval_test_ped" label={L('approval_test_ped')} />
          <ReferenceField name="pwps_ref" type="pwps" approved={values.pwps_approved === true} />
          <ReferenceField name="record_of_weld_test_ref" type="rwt" approved={values.rwt_approved === true} />
          <BoolField name="is_impact_test_required" label={t('ui.wpqr.impactRequired')} />
          <BoolField name="is_hardness_test_required" label={t('ui.wpqr.hardnessRequired')} />
          <LogoField label={t('ui.editor.documentLogo')} hint={t('ui.editor.logoFallback')} />
        </Section>

        <Section title={t('wpqr.sections.geltungsbereich')}>
          <ListField name="welding_processes" label={L('welding_processes')} />
          {F('welding_process_type')}
          <ListField name="joint_types" label={L('joint_types')} />
          <ListField name="weld_details" label={L('weld_details')} />
          <ListField name="welding_positions" label={L('welding_positions')} />
          <ListField name="material_groups" label={L('material_groups')} />
          {range('material_thickness', L('material_thickness'))}
          {range('pipe_diameter', L('pipe_diameter'))}
          {range('weld_metal_thickness', L('weld_metal_thickness'))}
          {range('throat_thickness', L('throat_thickness'))}
          <Field name="roq_notes" label={L('roq_notes')} multiline span={2} />
        </Section>

        <Section title={t('wpqr.sections.zusatzUndGas')}>
          {F('filler_trade_name')}{F('filler_size')}{F('filler_classification')}{F('flux_designation')}{F('filler_type')}{F('shielding_gas')}{F('backing_gas')}
        </Section>
        <Section title={t('wpqr.sections.temperaturen')}>
          {F('preheat_temp_min')}
          {range('interpass_temp', L('interpass_temp'))}
          {F('post_heating')}{F('pwht')}
        </Section>
        <Section title={t('wpqr.sections.elektrisch')}>
          <ListField name="metal_transfer_mode" label={L('metal_transfer_mode')} />
          {F('current_polarity')}
          {range('heat_input', L('heat_input'))}
          {F('single_multi_run')}{F('waveform_control')}
          <Field name="other_information" label={L('other_information')} multiline span={2} />
        </Section>
        <Section title={t('wpqr.sections.zfp')} cols={6}>
          {F('ndt_visual')}{F('ndt_penetrant')}{F('ndt_ultrasonic')}{F('ndt_magnetic')}{F('ndt_radiography')}{F('ndt_temperature')}
        </Section>

        <Section title={t('wpqr.sections.zugversuch')} cols={0}>
          <Group grow mb="xs" align="flex-start">
            <ListField name="tensile_standards" label={L('standards')} />
            {(['rp', 'rm', 'elongation'] as const).map((k) => (
              <TextInput key={k} label={`${L('requirement')}: ${t(`wpqr.columns.${k}`)}`} value={textOf(requirement[k])} readOnly={readOnly}
                onChange={(e) => draft.set('tensile_requirement', { ...requirement, [k]: e.currentTarget.value })} />
            ))}
          </Group>
          {table('tensile_rows', [['specimen', 'wpqr.columns.specimen'], ['dimensions', 'wpqr.columns.dimensions'], ['rp', 'wpqr.columns.rp'], ['rm', 'wpqr.columns.rm'], ['elongation', 'wpqr.columns.elongation'], ['fracture_location', 'wpqr.columns.fractureLocation'], ['result', 'wpqr.columns.result'], ['remarks', 'wpqr.columns.remarks']], 'tensile')}
        </Section>
        <Section title={t('wpqr.sections.biegeversuch')} cols={0}>
          <Group grow mb="xs"><ListField name="bend_standards" label={L('standards')} /><Field name="bend_former_diameter" label={L('bend_former_diameter')} options={false} /></Group>
          {table('bend_rows', [['specimen', 'wpqr.columns.specimen'], ['bend_type', 'wpqr.columns.bendType'], ['dimensions', 'wpqr.columns.dimensions'], ['angle', 'wpqr.columns.bendAngle'], ['result', 'wpqr.columns.result'], ['remarks', 'wpqr.columns.remarks']], 'bend')}
        </Section>
        <Section title={t('wpqr.sections.kerbschlag')} cols={0}>
          <Group grow mb="xs">{F('impact_type')}{F('impact_size')}{F('impact_requirement')}</Group>
          {table('impact_rows', [['notch_location', 'wpqr.columns.notchLocation'], ['temperature', 'wpqr.columns.temperature'], ['value1', 'ui.wpqr.value1'], ['value2', 'ui.wpqr.value2'], ['value3', 'ui.wpqr.value3'], ['average', 'wpqr.columns.average'], ['result', 'wpqr.columns.result'], ['remarks', 'wpqr.columns.remarks']], 'impact')}
        </Section>
        <Section title={t('wpqr.sections.haerte')} cols={0}>
          <Group grow mb="xs"><ListField name="hardness_standards" label={L('standards')} />{F('hardness_type_load')}{F('hardness_weld_metal')}</Group>
          {table('hardness_rows', [['row', 'wpqr.columns.row'], ['parent_metal', 'wpqr.columns.parentMetal'], ['haz', 'wpqr.columns.haz'], ['weld_metal', 'wpqr.columns.weldMetal'], ['result', 'wpqr.columns.result'], ['remarks', 'wpqr.columns.remarks']], 'hardness')}
        </Section>
        <Section title={t('wpqr.sections.metallografie')}>
          {F('macro_examination')}{F('micro_examination')}{F('other_tests')}{F('lab_report_ref')}
          <Field name="location_sketch" label={L('location_sketch')} multiline span={2} />
          <Field name="macro_sketch" label={L('macro_sketch')} multiline span={2} />
          <Field name="test_remarks" label={L('test_remarks')} multiline span={2} />
          {F('tests_according_to')}{F('test_results_overall')}{F('tests_in_presence_of')}
        </Section>
        <Section title={t('ui.wpqr.attachments')} cols={0}>
          {id !== null ? <Attachments id={id} canEdit={can('documents.edit')} canDelete={can('documents.delete')} /> : <Text size="sm" c="dimmed">{t('ui.wpqr.saveFirst')}</Text>}
        </Section>
      </Stack>
      <Modal opened={confirmDelete} onClose={() => setConfirmDelete(false)} title={t('ui.editor.deleteTitle')}>
        <Text mb="md">{t('ui.editor.deleteText', { number })}</Text>
        <Group justify="flex-end">
          <Button variant="default" onClick={() => setConfirmDelete(false)}>{t('ui.common.cancel')}</Button>
          <Button color="red" onClick={() => remove.mutate()} loading={remove.isPending}>{t('ui.common.delete')}</Button>
        </Group>
      </Modal>
    </EditorContext.Provider>
  );
}
