import { useEffect, useMemo, useState } from 'react';
import {
  Alert, Badge, Button, Checkbox, Group, Menu, Modal, Paper, Select, Stack, Tabs, Text, TextInput, Title,
} from '@mantine/core';
import { useHotkeys } from '@mantine/hooks';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useNavigate, useParams, useSearchParams } from 'react-router-dom';
import { useTranslation } from 'react-i18next';
import { api } from '../api/client';
import type { DocumentRow, Item, JointDesignConfig, Paged, Status, WeldSequenceConfig, WpsDocument } from '../api/types';
import { useAuth } from '../auth/AuthContext';
import { errorText, notifyError, notifySuccess } from '../ui/errors';
import { StatusBadge } from '../ui/StatusBadge';
import { useUnsavedGuard } from '../ui/useUnsavedGuard';
import { JointSketchEditor } from '../sketches/JointSketchEditor';
import { WeldSequenceEditor } from '../sketches/WeldSequenceEditor';
import { withDocumentThickness } from '../sketches/jointParams';
import { useRecordDraft } from './editorState';
import { BoolField, EditorContext, Field, LogoField, textOf } from './fields';
import { ItemTable, type ItemColumn } from './ItemTable';
import { PdfActions } from './PdfActions';
import { LAYER_TYPES, PROCESS_NUMBERS, furtherInfoParameters, runColumns } from './processes';
import { Section } from './Section';
import { CataloguePicker } from '../catalogues/CataloguePicker';
import { entryLabel, type CatalogueEntry } from '../catalogues/catalogueData';
import type { BaseMetal, FillerMetal } from '../api/types';

const READ_ONLY_KEYS = ['id', 'status', 'created_at', 'updated_at', 'created_by'];

/** Which status buttons a role sees, and the permission each needs (the server checks again). */
export const STATUS_STEPS: { status: Status; permission: string }[] = [
  { status: 'draft', permission: 'documents.edit' },
  { status: 'created', permission: 'documents.edit' },
  { status: 'reviewed', permission: 'documents.review' },
  { status: 'approved', permission: 'documents.approve' },
];

function newDocument(type: string, number: string, folder: number | null, unitSystem: string): Record<string, unknown> {
  return {
    document_type: type, wps_nr: number, rev: '1', seite: '1', seiten_gesamt: '1', folder_id: folder, unit_system: unitSystem,
    lagen: [], schweisszusaetze: [], schutzgase: [], weitere_infos: [], waermebehandlung: {}, anzeige: {},
    joint_design_config: null, weld_sequence_config: null,
  };
}

export default function WpsEditor() {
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

  const record = useQuery({ queryKey: ['wps', id], queryFn: () => api.get<WpsDocument>(`/api/wps/${id}`), enabled: id !== null });
  const next = useQuery({
    queryKey: ['next-number', 'numbering'],
    queryFn: () => api.get<{ next_nr: string }>('/api/settings/numbering/next'),
    enabled: isNew,
    staleTime: 0,
  });
  const units = useQuery({ queryKey: ['units'], queryFn: () => api.get<{ unit_system: string }>('/api/settings/units'), enabled: isNew });

  useEffect(() => {
    if (record.data) draft.load(record.data as Record<string, unknown>);
  }, [record.data, draft.load]);
  useEffect(() => {
    if (isNew && next.data && units.data && draft.original === null) {
      const folder = search.get('folder');
      draft.load(newDocument(search.get('type') ?? 'wps', next.data.next_nr, folder ? Number(folder) : null, units.data.unit_system));
    }
  }, [isNew, next.data, units.data, draft.original, draft.load, search]);

  const values = draft.values;
  const type = textOf(values.document_type) || 'wps';
  const number = textOf(values.wps_nr);
  // A pWPS or weld-test record that a WPQR refers to is locked; the list knows which.
  const lock = useQuery({
    queryKey: ['wps-lock', id, number],
    queryFn: () => api.get<Paged<DocumentRow>>('/api/documents/wps', { search: number, page_size: 200 }),
    enabled: id !== null && (type === 'pwps' || type === 'rwt') && number !== '',
  });
  const locked = !!lock.data?.items.some((r) => r.kind === 'wps' && r.id === id && r.locked_by_wpqr);
  const readOnly = locked || (isNew ? !can('documents.create') : !can('documents.edit'));

  const save = useMutation({
    mutationFn: async (status?: Status) => {
      const joint = withDocumentThickness(values.joint_design_config as JointDesignConfig | null, textOf(values.werkstoffdicke));
      if (isNew) {
        const body = Object.fromEntries(Object.entries(values).filter(([k]) => !READ_ONLY_KEYS.includes(k)));
        body.joint_design_config = joint;
        return api.post<WpsDocument>('/api/wps', body);
      }
      const body: Record<string, unknown> = {};
      for (const key of draft.changes) if (!READ_ONLY_KEYS.includes(key) && key !== 'unit_system') body[key] = values[key];
      if (JSON.stringify(joint) !== JSON.stringify(draft.original?.joint_design_config ?? null)) body.joint_design_config = joint;
      if (status) body.status = status;
      return api.put<WpsDocument>(`/api/wps/${id}`, body);
    },
    onSuccess: (saved) => {
      setError(null);
      draft.load(saved as Record<string, unknown>);
      client.setQueryData(['wps', saved.id], saved);
      void client.invalidateQueries({ queryKey: ['documents'] });
      void client.invalidateQueries({ queryKey: ['stats'] });
      void client.invalidateQueries({ queryKey: ['folders'] });
      notifySuccess(t('ui.editor.saved'));
      if (isNew) {
        guard.release();
        navigate(`/wps/${saved.id}`, { replace: true });
      }
    },
    onError: (e) => {
      setError(e);
      notifyError(e, t('ui.editor.saveFailed'));
    },
  });
  const duplicate = useMutation({
    mutationFn: (target: string) => api.post<WpsDocument>(`/api/wps/${id}/duplicate`, {}, { target_type: target }),
    onSuccess: (copy) => {
      void client.invalidateQueries({ queryKey: ['documents'] });
      notifySuccess(t('ui.editor.duplicated', { number: copy.wps_nr }));
      guard.release();
      navigate(`/wps/${copy.id}`);
    },
    onError: (e) => notifyError(e),
  });
  const remove = useMutation({
    mutationFn: () => api.del(`/api/wps/${id}`),
    onSuccess: () => {
      draft.load({});
      void client.invalidateQueries({ queryKey: ['documents'] });
      guard.release();
      navigate('/documents');
    },
    onError: (e) => notifyError(e),
  });

  const canSave = !readOnly && (isNew || draft.dirty) && !save.isPending;
  useHotkeys([['mod+S', () => canSave && save.mutate(undefined)]], []);

  const runs = (values.lagen as Item[] | undefined) ?? [];
  const processes = useMemo(() => [...new Set(runs.map((r) => textOf(r.prozess)).filter(Boolean))], [runs]);
  const columns: ItemColumn[] = runColumns(processes).map((c) => ({
    key: c.key,
    label: t(c.label),
    width: c.width,
    list: c.key === 'positionen',
    options: c.key === 'prozess' ? PROCESS_NUMBERS : c.key === 'lagenart' ? LAYER_TYPES : undefined,
  }));
  const infoParams = furtherInfoParameters(processes);
  const heat = (values.waermebehandlung as Record<string, string> | null) ?? {};
  const display = (values.anzeige as Record<string, boolean> | null) ?? {};
  const editor = useMemo(() => ({ values, set: draft.set, error, readOnly, optionsPrefix: 'wps.' }), [values, draft.set, error, readOnly]);

  if (record.isError) return <Alert color="red">{errorText(record.error)}</Alert>;
  if (draft.original === null) return <Text c="dimmed">{t('ui.common.loading')}</Text>;
  const status = (values.status as Status | undefined) ?? 'draft';
  const F = (name: string, label?: string) => <Field name={name} label={label} />;

  return (
    <EditorContext.Provider value={editor}>
      {guard.dialog}
      <Stack gap="sm" pb="xl">
        <Paper withBorder p="sm" pos="sticky" top={52} style={{ zIndex: 5 }}>
          <Group justify="space-between" wrap="wrap" gap="xs">
            <Group gap="sm">
              <Title order={3} maw={520} style={{ overflowWrap: "anywhere" }} data-testid="editor-title">{number || t('ui.editor.noNumber')}</Title>
              <Badge variant="outline">{t(`doc.types.${type}`, { defaultValue: type })}</Badge>
              {!isNew && <StatusBadge status={status} />}
              {draft.dirty && <Badge color="orange" variant="dot">{t('ui.editor.unsaved')}</Badge>}
            </Group>
            <Group gap="xs">
              {!isNew && !locked && STATUS_STEPS.filter((s) => s.status !== status && can(s.permission)).map((s) => (
                <Button key={s.status} size="xs" variant="light" onClick={() => save.mutate(s.status)} loading={save.isPending && save.variables === s.status} data-testid={`status-${s.status}`}>
                  {t('ui.editor.setStatus', { status: t(`app.status.${s.status}`) })}
                </Button>
              ))}
              {!isNew && can('documents.create') && (
                <Menu>
                  <Menu.Target><Button size="xs" variant="default" disabled={draft.dirty} data-testid="duplicate">{t('ui.editor.duplicate')}</Button></Menu.Target>
                  <Menu.Dropdown>
                    {['wps', 'pwps', 'rwt'].map((target) => (
                      <Menu.Item key={target} onClick={() => duplicate.mutate(target)} data-testid={`duplicate-${target}`}>
                        {t(target === 'wps' && type !== 'wps' ? 'ui.editor.createWpsFrom' : 'ui.editor.duplicateAs', { type: t(`doc.types.${target}`) })}
                      </Menu.Item>
                    ))}
                  </Menu.Dropdown>
                </Menu>
              )}
              {!isNew && <PdfActions path={`/api/wps/${id}/pdf`} fallbackName={number || 'WPS'} disabled={draft.dirty} />}
              {!isNew && can('documents.delete') && !locked && (
                <Button size="xs" variant="subtle" color="red" onClick={() => setConfirmDelete(true)}>{t('ui.common.delete')}</Button>
              )}
              {!readOnly && (
                <Button size="xs" onClick={() => save.mutate(undefined)} disabled={!canSave} loading={save.isPending && save.variables === undefined} data-testid="save">
                  {t('ui.common.save')} (Ctrl+S)
                </Button>
              )}
            </Group>
          </Group>
          {locked && <Alert color="orange" mt="xs" py={6}>{t('ui.editor.locked')}</Alert>}
          {!locked && readOnly && <Alert color="gray" mt="xs" py={6} data-testid="read-only">{t('ui.editor.readOnly')}</Alert>}
          {draft.dirty && !isNew && <Text size="xs" c="dimmed" mt={4}>{t('ui.editor.pdfNeedsSave')}</Text>}
        </Paper>

        <Section title={t('doc.sections.allgemein')}>
          <TextInput label={t('doc.fields.wps_nr')} value={number} onChange={(e) => draft.set('wps_nr', e.currentTarget.value)} readOnly={readOnly} error={(error as { fieldErrors?: Record<string, string> } | null)?.fieldErrors?.wps_nr} data-field="wps_nr" required />
          <Field name="rev" options={false} />
          {F('titel')}
          {F('bezeichnung')}
          {F('ort')}
          {F('pruefer')}
          {F('wpar_nummer', t('doc.fields.wpqr_nummer'))}
          {F('schweisser_qualifikation')}
          {F('auftragnehmer')}
          {F('schweissaufsicht')}
          {F('artikelnummer')}
          {F('zeichnung')}
          <Field name="seite" label={t('common.page')} options={false} />
          <Field name="seiten_gesamt" label={t('ui.editor.pagesTotal')} options={false} />
          {isNew ? (
            <Select label={t('ui.editor.units')} value={textOf(values.unit_system) || 'metric'} data={[{ value: 'metric', label: 'mm / °C' }, { value: 'imperial', label: 'inch / °F' }]} onChange={(v) => draft.set('unit_system', v)} allowDeselect={false} />
          ) : (
            <TextInput label={t('ui.editor.units')} value={values.unit_system === 'imperial' ? 'inch / °F' : values.unit_system === 'metric' ? 'mm / °C' : t('ui.editor.companyDefault')} readOnly />
          )}
        </Section>

        <Section title={t('ui.editor.processAndJoint')}>
          {F('schweissprozess')}
          {F('nahtart')}
          {F('produkttyp')}
          {F('bewertungsgruppe')}
          {F('schweissposition')}
        </Section>

        <Section title={t('doc.sections.grundwerkstoff')}>
          {F('grundwerkstoff_1')}
          {F('grundwerkstoff_1_gruppe', `${t('doc.fields.werkstoffgruppe')} 1`)}
          {F('grundwerkstoff_2')}
          {F('grundwerkstoff_2_gruppe', `${t('doc.fields.werkstoffgruppe')} 2`)}
          {!readOnly && (
            <Group gap={4} align="flex-end" style={{ gridColumn: 'span 2' }}>
              {[1, 2].map((n) => (
                <CataloguePicker key={n} kind="materials" testId={`pick-base-metal-${n}`}
                  label={`${t(`doc.fields.grundwerkstoff_${n}`)}: ${t('ui.catalogues.fromCatalogue')}`}
                  onPick={(entry: CatalogueEntry) => {
                    draft.set(`grundwerkstoff_${n}`, entryLabel('materials', entry));
                    draft.set(`grundwerkstoff_${n}_gruppe`, (entry as BaseMetal).group_id);
                  }} />
              ))}
            </Group>
          )}
          {F('werkstoffdicke')}
          {F('aussendurchmesser')}
          {F('abzweigwinkel')}
          {F('abzweigdurchmesser')}
          {F('abzweigwanddicke')}
        </Section>

        <Section title={t('doc.sections.nahtvorbereitung')} cols={2}>
          <Field name="vorbereitung" multiline />
          <Field name="bearbeitung_wurzellage" multiline />
        </Section>

        <Section title={t('doc.sections.skizze')} cols={0} id="sketch">
          <Tabs defaultValue="joint" keepMounted={false}>
            <Tabs.List mb="sm">
              <Tabs.Tab value="joint">{t('ui.sketch.joint')}</Tabs.Tab>
              <Tabs.Tab value="sequence" data-testid="tab-sequence">{t('doc.sections.lagenaufbau')}</Tabs.Tab>
            </Tabs.List>
            <Tabs.Panel value="joint">
              <JointSketchEditor
                config={values.joint_design_config as JointDesignConfig | null}
                onChange={(c) => draft.set('joint_design_config', c)}
                readOnly={readOnly}
                thickness={textOf(values.werkstoffdicke)}
              />
            </Tabs.Panel>
            <Tabs.Panel value="sequence">
              <WeldSequenceEditor
                sequence={values.weld_sequence_config as WeldSequenceConfig | null}
                onChange={(c) => draft.set('weld_sequence_config', c)}
                joint={values.joint_design_config as JointDesignConfig | null}
                thickness={textOf(values.werkstoffdicke)}
                readOnly={readOnly}
              />
            </Tabs.Panel>
          </Tabs>
        </Section>

        <Section title={t('doc.sections.schweissparameter')} cols={0}>
          <ItemTable
            columns={columns}
            rows={runs}
            onChange={(rows) => draft.set('lagen', rows)}
            readOnly={readOnly}
            error={error}
            errorPrefix="lagen"
            newRow={() => ({ raupe: String(runs.length + 1), lagenart: '', prozess: runs.length ? textOf(runs[runs.length - 1].prozess) : '' })}
            testId="runs"
            addLabel={t('ui.runs.add')}
          />
        </Section>

        <Section title={t('doc.sections.schweisszusaetze')} cols={0}>
          <ItemTable
            columns={[
              { key: 'raupe', label: t('doc.lagen.raupe'), width: 70 },
              { key: 'bezeichnung', label: t('doc.zusaetze.bezeichnung'), width: 240 },
              { key: 'markenname', label: t('doc.zusaetze.markenname'), width: 160 },
              { key: 'hersteller', label: t('doc.zusaetze.hersteller'), width: 160 },
            ]}
            rows={(values.schweisszusaetze as Item[]) ?? []}
            onChange={(rows) => draft.set('schweisszusaetze', rows)}
            readOnly={readOnly}
            error={error}
            errorPrefix="schweisszusaetze"
            newRow={() => ({ raupe: '', bezeichnung: '' })}
            testId="fillers"
          />
          {!readOnly && (
            <Group mt={6}>
              <CataloguePicker kind="fillers" testId="pick-filler" onPick={(entry) => {
                const f = entry as FillerMetal;
                draft.set('schweisszusaetze', [...((values.schweisszusaetze as Item[]) ?? []), { raupe: '', bezeichnung: entryLabel('fillers', f), markenname: f.trade_name, hersteller: f.manufacturer }]);
              }} />
            </Group>
          )}
        </Section>

        <Section title={t('doc.sections.gase')} cols={0}>
          <ItemTable
            columns={[
              { key: 'raupe', label: t('doc.lagen.raupe'), width: 70 },
              { key: 'bezeichnung', label: t('doc.gase.schutzgas'), width: 180 },
              { key: 'durchfluss', label: t('doc.gase.durchfluss') },
              { key: 'vorstroem', label: t('ui.gases.preflow') },
              { key: 'nachstroem', label: t('ui.gases.postflow') },
              { key: 'wurzelschutzBezeichnung', label: t('doc.gase.formiergas'), width: 160 },
              { key: 'wurzelschutz_durchfluss', label: `${t('doc.gase.formiergas')}: ${t('doc.gase.durchfluss')}` },
            ]}
            rows={(values.schutzgase as Item[]) ?? []}
            onChange={(rows) => draft.set('schutzgase', rows)}
            readOnly={readOnly}
            error={error}
            errorPrefix="schutzgase"
            newRow={() => ({ raupe: '' })}
            testId="gases"
          />
          {!readOnly && (
            <Group mt={6}>
              <CataloguePicker kind="gases" testId="pick-gas" onPick={(entry) => {
                draft.set('schutzgase', [...((values.schutzgase as Item[]) ?? []), { raupe: '', bezeichnung: entryLabel('gases', entry) }]);
              }} />
            </Group>
          )}
        </Section>

        <Section title={t('doc.weitereInfos.title')} cols={0}>
          <ItemTable
            columns={[
              { key: 'raupe', label: t('doc.weitereInfos.raupe'), width: 70 },
              { key: 'parameter', label: t('doc.weitereInfos.parameter'), width: 220, options: infoParams.map((p) => t(`doc.weitereInfos.params.${p.field}`, { defaultValue: p.label })) },
              { key: 'wert', label: t('doc.weitereInfos.wert'), width: 140 },
              { key: 'zusatz', label: t('doc.weitereInfos.zusatz'), width: 140 },
            ]}
            rows={(values.weitere_infos as Item[]) ?? []}
            onChange={(rows) => draft.set('weitere_infos', rows)}
            readOnly={readOnly}
            error={error}
            errorPrefix="weitere_infos"
            newRow={() => ({ raupe: '', parameter: '', wert: '', zusatz: '' })}
            testId="further"
          />
        </Section>

        <Section title={t('doc.sections.temperaturen')}>
          {F('vorwaerm_temperatur')}
          {F('vorwaerm_messmethode', `${t('doc.fields.messmethode')} (${t('doc.fields.vorwaerm_temperatur')})`)}
          {F('zwischenlagen_temperatur')}
          {F('zwischenlagen_messmethode', `${t('doc.fields.messmethode')} (${t('doc.fields.zwischenlagen_temperatur')})`)}
          <BoolField name="wasserstoffarmgluehen" label={t('doc.fields.wasserstoffarmgluehen')} />
          {F('wasserstoffarmgluehen_temp', `${t('doc.fields.wasserstoffarmgluehen')}: ${t('doc.fields.temperatur')}`)}
          {F('wasserstoffarmgluehen_zeit', `${t('doc.fields.wasserstoffarmgluehen')}: ${t('doc.fields.zeit')}`)}
          <BoolField name="nachwaermen" label={t('doc.fields.nachwaermen')} />
        </Section>

        <Section title={t('doc.waermebehandlung.title')}>
          {([
            ['prozessart', 'doc.waermebehandlung.labelProzessart'],
            ['artDesAufheizens', 'doc.waermebehandlung.labelAufheizen'],
            ['artDerAbkuehlung', 'doc.waermebehandlung.labelAbkuehlung'],
            ['aufheizrate', 'doc.waermebehandlung.aufheizrate'],
            ['halteTemperatur', 'doc.waermebehandlung.halteTemperatur'],
            ['haltezeit', 'doc.waermebehandlung.haltezeit'],
            ['abkuehlrate', 'doc.waermebehandlung.abkuehlrate'],
          ] as const).map(([key, label]) => (
            <TextInput key={key} label={t(label)} value={textOf(heat[key])} readOnly={readOnly} onChange={(e) => draft.set('waermebehandlung', { ...heat, [key]: e.currentTarget.value })} data-field={`waermebehandlung.${key}`} />
          ))}
        </Section>

        <Section title={t('doc.sections.bemerkungen')} cols={1}>
          <Field name="bemerkung" multiline />
        </Section>

        <Section title={t('doc.sections.freigabe')} cols={6}>
          {(['erstellt', 'geprueft', 'freigegeben'] as const).map((step) => (
            <FieldPair key={step} step={step} />
          ))}
        </Section>

        <Section title={t('ui.editor.displayOptions')} cols={2}>
          <Checkbox label={t('ui.editor.hideEmpty')} checked={display.leereFelderAusblenden === true} disabled={readOnly} onChange={(e) => draft.set('anzeige', { ...display, leereFelderAusblenden: e.currentTarget.checked })} />
          <Checkbox label={t('ui.editor.furtherCompact')} checked={display.weitereInfosEinzeilig === true} disabled={readOnly} onChange={(e) => draft.set('anzeige', { ...display, weitereInfosEinzeilig: e.currentTarget.checked })} />
        </Section>

        <Section title={t('ui.editor.captions')}>
          <Field name="bezeichnung_label" label={`${t('ui.editor.caption')}: ${t('doc.fields.bezeichnung')}`} options={false} />
          <Field name="label_pruefer" label={`${t('ui.editor.caption')}: ${t('doc.fields.pruefer')}`} options={false} />
          <Field name="label_ort" label={`${t('ui.editor.caption')}: ${t('doc.fields.ort')}`} options={false} />
          <Field name="label_wpqr_nummer" label={`${t('ui.editor.caption')}: ${t('doc.fields.wpqr_nummer')}`} options={false} />
          <Field name="label_schweisser_qualifikation" label={`${t('ui.editor.caption')}: ${t('doc.fields.schweisser_qualifikation')}`} options={false} />
          <Field name="label_auftragnehmer" label={`${t('ui.editor.caption')}: ${t('doc.fields.auftragnehmer')}`} options={false} />
          <Field name="label_schweissaufsicht" label={`${t('ui.editor.caption')}: ${t('doc.fields.schweissaufsicht')}`} options={false} />
          <Field name="label_artikelnummer" label={`${t('ui.editor.caption')}: ${t('doc.fields.artikelnummer')}`} options={false} />
          <Field name="label_zeichnung" label={`${t('ui.editor.caption')}: ${t('doc.fields.zeichnung')}`} options={false} />
          <LogoField label={t('ui.editor.documentLogo')} hint={t('ui.editor.logoFallback')} />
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

function FieldPair({ step }: { step: 'erstellt' | 'geprueft' | 'freigegeben' }) {
  const { t } = useTranslation();
  const caption = t(`doc.freigabe.${step}`);
  return (
    <>
      <Field name={`datum_${step}`} label={`${caption}: ${t('common.date')}`} options={false} />
      <Field name={`unterschrift_${step}`} label={`${caption}: ${t('common.name')}`} />
    </>
  );
}
